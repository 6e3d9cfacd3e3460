// The element matrices of levels 2..u are sums over the children of a coarse
// cell. A build regroups a ring of cells around every change, and most of
// them come out with the same children as before: their matrix would be the
// same sum of the same terms in the same order, so it is kept instead.
#include <algorithm>

#include "cutsim/cut_sim.h"

void CutSim::ForgetElementMatrixInputs() {
  matrixInputStart.clear();
  matrixInputs.clear();
  previousInputStart.clear();
  previousInputs.clear();
  octantProducts.clear();
}

void CutSim::SizeMatrixInputs() {
  size_t levels = static_cast<size_t>(numEmbeddedLevels) + 1;
  matrixInputStart.resize(levels);
  matrixInputs.resize(levels);
  previousInputStart.resize(levels);
  previousInputs.resize(levels);
  matrixStamp.resize(levels);
}

void CutSim::AppendMatrixInputs(int level, int cell) {
  std::vector<MatrixInput>& inputs = matrixInputs[level];
  inputs.push_back({-1, cellDepth[level][cell], cellPosition[level][cell], 0});
  int childLevel = level - 1;
  bool stored = StoresElementMatrices(childLevel);
  for (int k = childStart[cell]; k < childStart[cell + 1]; ++k) {
    int c = childList[k];
    // a level-1 matrix follows from the child's size and octant mask; the
    // children's own numbers only matter through the summing order
    int64_t matrix = stored ? matrixStamp[childLevel][c] : childOctantMask[c];
    inputs.push_back({0, cellDepth[childLevel][c], cellPosition[childLevel][c], matrix});
  }
}

bool CutSim::MatrixInputsUnchanged(int level, int cell) const {
  const std::vector<int32_t>& previousStart = previousInputStart[level];
  if (static_cast<size_t>(cell) + 1 >= previousStart.size()) return false;
  const std::vector<MatrixInput>& previous = previousInputs[level];
  const std::vector<MatrixInput>& current = matrixInputs[level];
  int first = matrixInputStart[level][cell];
  int count = static_cast<int>(current.size()) - first;
  if (previousStart[cell + 1] - previousStart[cell] != count) return false;
  return std::equal(current.begin() + first, current.end(), previous.begin() + previousStart[cell]);
}

void CutSim::SelectMatricesToRecompute(int level) {
  matrixInputStart[level].swap(previousInputStart[level]);
  matrixInputs[level].swap(previousInputs[level]);
  const std::vector<int32_t>& previousStart = previousInputStart[level];
  const std::vector<MatrixInput>& previous = previousInputs[level];
  std::vector<int32_t>& start = matrixInputStart[level];
  std::vector<MatrixInput>& inputs = matrixInputs[level];
  int cells = cellCount[level];
  start.resize(static_cast<size_t>(cells) + 1);
  start[0] = 0;
  inputs.clear();
  matrixStamp[level].resize(cells, -1);
  recomputedMatrices.clear();
  for (int p = 0; p < cells; ++p) {
    if (cellRebuilt[level][p]) {
      AppendMatrixInputs(level, p);
      if (!MatrixInputsUnchanged(level, p)) {
        recomputedMatrices.push_back(p);
        matrixStamp[level][p] = nextMatrixStamp++;
      }
    } else if (static_cast<size_t>(p) + 1 < previousStart.size()) {
      // an untouched cell keeps its matrix, and so what it was made from
      inputs.insert(inputs.end(), previous.begin() + previousStart[p], previous.begin() + previousStart[p + 1]);
    }
    start[p + 1] = static_cast<int32_t>(inputs.size());
  }
}
