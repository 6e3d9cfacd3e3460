// A cut changes the coarse cells of a small part of the body: a vertex whose
// place, coarse cell and that cell's corners (with the cells its hanging
// corners follow) are those its stencil was made from keeps the stencil,
// which would come out the same. Only the others are computed again. Coarse
// vertices may have changed their numbers (levels from 2 up are numbered anew
// by every build), so a kept stencil takes the new numbers of its vertices,
// which name the same corners.
#include <algorithm>

#include "cutsim/cut_sim.h"

namespace {

// AccumulateCorner follows hanging hosts this many times; a longer chain
// (only a corrupt cycle of hosts) counts as changed.
constexpr int kHostDepthGuard = 8;

// A kept cell whose corners (and hosts' corners) kept their numbers too
// leaves the stencils made from it as they are.
enum InputState : uint8_t { kInputUnknown, kInputKept, kInputKeptRenumbered, kInputChanged };

constexpr int32_t kNoMatch = -1;
constexpr int32_t kSeveralMatches = -2;

// Notes a partner of a vertex number across the renumbering: the first one
// sticks, a second different one makes the number ambiguous.
void LinkNumbers(int32_t& partner, int32_t other) {
  if (partner == kNoMatch) {
    partner = other;
  } else if (partner != other) {
    partner = kSeveralMatches;
  }
}

}  // namespace

void CutSim::SizeStencilInputs() {
  size_t levels = static_cast<size_t>(numLevels);
  stencilRecordedVertexCount.resize(levels, 0);
  renamedVertex.resize(levels);
  renamedFrom.resize(levels);
  stencilCellInputs.resize(levels);
  stencilCellState.resize(levels);
  stencilVertexPosition.resize(levels);
  stencilVertexCoarseCell.resize(levels);
  stencilInexact.resize(levels);
  for (int level = 1; level < numLevels; ++level) {
    stencilCellState[level].assign(cellCount[level], kInputUnknown);
    MatchRenumberedVertices(level);
  }
}

void CutSim::MatchRenumberedVertices(int level) {
  const std::vector<CoarseCorners>& inputs = stencilCellInputs[level];
  std::vector<int32_t>& renamed = renamedVertex[level];
  std::vector<int32_t>& from = renamedFrom[level];
  renamed.assign(stencilRecordedVertexCount[level], kNoMatch);
  from.assign(vertexCount[level], kNoMatch);
  int cells = std::min(cellCount[level], static_cast<int>(inputs.size()));
  for (int c = 0; c < cells; ++c) {
    const CoarseCorners& was = inputs[c];
    uint8_t hanging = hangingCorners[level][c];
    if (was.hanging != hanging || was.depth != cellDepth[level][c] || !(was.position == cellPosition[level][c])) continue;
    for (int k = 0; k < 8; ++k) {
      if ((hanging >> k) & 1) continue;
      int32_t oldVertex = was.vertices[k], newVertex = cellVertices[level][c][k];
      LinkNumbers(renamed[oldVertex], newVertex);
      LinkNumbers(from[newVertex], oldVertex);
    }
  }
}

bool CutSim::RenamedOneToOne(int level, int oldVertex, int newVertex) const {
  return renamedVertex[level][oldVertex] == newVertex && renamedFrom[level][newVertex] == oldVertex;
}

bool CutSim::CornersRenamed(int level, int cell) const {
  const CoarseCorners& was = stencilCellInputs[level][cell];
  uint8_t hanging = hangingCorners[level][cell];
  if (was.hanging != hanging || was.depth != cellDepth[level][cell] || !(was.position == cellPosition[level][cell])) {
    return false;
  }
  for (int k = 0; k < 8; ++k) {
    int32_t now = cellVertices[level][cell][k];
    // a hanging corner names the cell it hangs on, and cells keep their numbers
    bool same = ((hanging >> k) & 1) ? was.vertices[k] == now : RenamedOneToOne(level, was.vertices[k], now);
    if (!same) return false;
  }
  return true;
}

void CutSim::RenameKeptStencil(int level, int vertex) {
  const std::vector<int32_t>& renamed = renamedVertex[level + 1];
  for (int32_t& v : prolongationVertices[level][vertex]) {
    if (v >= 0) v = renamed[v];
  }
}

bool CutSim::CornerNumbersKept(int level, int cell) const {
  // the corners were renamed one to one: a number equal to the recorded one is its own new name
  const CoarseCorners& was = stencilCellInputs[level][cell];
  for (int k = 0; k < 8; ++k) {
    if (!((hangingCorners[level][cell] >> k) & 1) && was.vertices[k] != cellVertices[level][cell][k]) return false;
  }
  return true;
}

bool CutSim::CoarseCornersChanged(int level, int cell, int depthGuard) {
  uint8_t& state = stencilCellState[level][cell];
  if (state != kInputUnknown) return state == kInputChanged;
  bool changed = static_cast<size_t>(cell) >= stencilCellInputs[level].size() || depthGuard == 0 ||
                 !CornersRenamed(level, cell);
  bool renumbered = changed || !CornerNumbersKept(level, cell);
  // a hanging corner stands for corners of its host, which may hang again
  for (int k = 0; k < 8 && !changed; ++k) {
    if (!((hangingCorners[level][cell] >> k) & 1)) continue;
    int host = cellVertices[level][cell][k];
    changed = CoarseCornersChanged(level, host, depthGuard - 1);
    renumbered = renumbered || stencilCellState[level][host] != kInputKept;
  }
  state = changed ? kInputChanged : (renumbered ? kInputKeptRenumbered : kInputKept);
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
    if (same) {
      if (coarse >= 0 && stencilCellState[level + 1][coarse] == kInputKeptRenumbered) RenameKeptStencil(level, v);
      continue;
    }
    positions[v] = vertexPosition[level][v];
    coarseCells[v] = coarse;
    recomputedStencils.push_back(v);
  }
}

void CutSim::RecordCoarseCornerInputs() {
  for (int level = 1; level < numLevels; ++level) {
    stencilRecordedVertexCount[level] = vertexCount[level];
    std::vector<CoarseCorners>& inputs = stencilCellInputs[level];
    inputs.resize(cellCount[level]);
    const std::vector<uint8_t>& state = stencilCellState[level];
    for (int c = 0; c < cellCount[level]; ++c) {
      // a cell kept with its numbers has the record it would be given
      if (state[c] == kInputKept) continue;
      inputs[c] = {cellVertices[level][c], cellPosition[level][c], cellDepth[level][c], hangingCorners[level][c]};
    }
  }
}
