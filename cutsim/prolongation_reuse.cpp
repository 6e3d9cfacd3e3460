// A cut changes the coarse cells of a small part of the body: a vertex whose
// place, coarse cell and that cell's corners (with the cells its hanging
// corners follow) are those its stencil was made from keeps the stencil,
// which would come out the same. Only the others are computed again.
#include <algorithm>

#include "cutsim/cut_sim.h"

namespace {

// AccumulateCorner follows hanging hosts this many times; a longer chain
// (only a corrupt cycle of hosts) counts as changed.
constexpr int kHostDepthGuard = 8;

enum InputState : uint8_t { kInputUnknown, kInputKept, kInputChanged };

}  // namespace

void CutSim::SizeStencilInputs() {
  size_t levels = static_cast<size_t>(numLevels);
  stencilCellInputs.resize(levels);
  stencilCellState.resize(levels);
  stencilVertexPosition.resize(levels);
  stencilVertexCoarseCell.resize(levels);
  stencilInexact.resize(levels);
  for (int level = 1; level < numLevels; ++level) stencilCellState[level].assign(cellCount[level], kInputUnknown);
}

bool CutSim::CoarseCornersChanged(int level, int cell, int depthGuard) {
  uint8_t& state = stencilCellState[level][cell];
  if (state != kInputUnknown) return state == kInputChanged;
  const std::vector<CoarseCorners>& inputs = stencilCellInputs[level];
  bool changed = static_cast<size_t>(cell) >= inputs.size() || depthGuard == 0 ||
                 !(inputs[cell] == CoarseCorners{cellVertices[level][cell], cellPosition[level][cell],
                                                 cellDepth[level][cell], hangingCorners[level][cell]});
  // a hanging corner stands for corners of its host, which may hang again
  for (int k = 0; k < 8 && !changed; ++k) {
    if ((hangingCorners[level][cell] >> k) & 1) changed = CoarseCornersChanged(level, cellVertices[level][cell][k], depthGuard - 1);
  }
  state = changed ? kInputChanged : kInputKept;
  return changed;
}

void CutSim::SelectStencilsToRecompute(int level) {
  int count = vertexCount[level];
  std::vector<Vec3i>& positions = stencilVertexPosition[level];
  std::vector<int32_t>& coarseCells = stencilVertexCoarseCell[level];
  int kept = std::min(count, static_cast<int>(positions.size()));
  positions.resize(count);
  coarseCells.resize(count, -1);
  stencilInexact[level].resize(count, 0);
  prolongationVertices[level].resize(count);
  prolongationWeights[level].resize(count);
  recomputedStencils.clear();
  for (int v = 0; v < count; ++v) {
    int coarse = vertexCoarseCell[level][v];
    bool same = v < kept && positions[v] == vertexPosition[level][v] && coarseCells[v] == coarse &&
                (coarse < 0 || !CoarseCornersChanged(level + 1, coarse, kHostDepthGuard));
    if (same) continue;
    positions[v] = vertexPosition[level][v];
    coarseCells[v] = coarse;
    recomputedStencils.push_back(v);
  }
}

void CutSim::RecordCoarseCornerInputs() {
  for (int level = 1; level < numLevels; ++level) {
    std::vector<CoarseCorners>& inputs = stencilCellInputs[level];
    inputs.resize(cellCount[level]);
    for (int c = 0; c < cellCount[level]; ++c) {
      inputs[c] = {cellVertices[level][c], cellPosition[level][c], cellDepth[level][c], hangingCorners[level][c]};
    }
  }
}
