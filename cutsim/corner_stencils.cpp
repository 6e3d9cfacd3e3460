// Level-0 corner representations, listed once per build for the corner
// transfer of every time step and for the masses. A cut changes the corners
// of few cells, so a build lists anew only the cells whose corner entries, or
// those of a cell they hang on, differ from the ones the previous lists were
// made from, and copies the lists of all the others.
#include <algorithm>

#include "cutsim/cut_sim.h"

namespace {

// AccumulateCorner follows hanging hosts this many times; a longer chain
// (only a corrupt cycle of hosts) counts as changed.
constexpr int kHostDepthGuard = 8;

enum StencilState : uint8_t { kStencilUnknown, kStencilKept, kStencilChanged };

}  // namespace

bool CutSim::Level0CornersChanged(int cell) const {
  // a rebuilt cell may have moved or changed its size (the hanging weights)
  if (cell >= listedCellCount || cellRebuilt[0][cell] || hangingCorners[0][cell] != listedHangingCorners[cell]) return true;
  const int32_t* now = cellVertices[0][cell].data();
  const int32_t* listed = listedCellVertices[cell].data();
  int32_t difference = 0;
  for (int k = 0; k < 8; ++k) difference |= now[k] ^ listed[k];
  return difference != 0;
}

bool CutSim::CellStencilsChanged(int cell, int depthGuard) {
  uint8_t& state = stencilState[cell];
  if (state != kStencilUnknown) return state == kStencilChanged;
  // a hanging corner sums corners of its host, which may hang again
  bool changed = Level0CornersChanged(cell) || depthGuard == 0;
  for (int k = 0; k < 8 && !changed; ++k) {
    if ((hangingCorners[0][cell] >> k) & 1) changed = CellStencilsChanged(cellVertices[0][cell][k], depthGuard - 1);
  }
  state = changed ? kStencilChanged : kStencilKept;
  return changed;
}

void CutSim::ListCellStencils(int cell) {
  CornerStencil stencil;
  for (int k = 0; k < 8; ++k) {
    if ((hangingCorners[0][cell] >> k) & 1) {
      CornerRepresentation(0, cell, k, stencil);
      level0StencilVertex.insert(level0StencilVertex.end(), stencil.vertex, stencil.vertex + stencil.count);
      level0StencilCoefficient.insert(level0StencilCoefficient.end(), stencil.coefficient,
                                      stencil.coefficient + stencil.count);
    } else {
      level0StencilVertex.push_back(cellVertices[0][cell][k]);
      level0StencilCoefficient.push_back(1.0);
    }
    level0StencilStart[8 * static_cast<size_t>(cell) + k + 1] = static_cast<int32_t>(level0StencilVertex.size());
  }
}

void CutSim::CopyListedCellStencils(int firstCell, int endCell) {
  size_t firstCorner = 8 * static_cast<size_t>(firstCell), endCorner = 8 * static_cast<size_t>(endCell);
  int first = listedStencilStart[firstCorner], end = listedStencilStart[endCorner];
  int shift = static_cast<int>(level0StencilVertex.size()) - first;
  level0StencilVertex.insert(level0StencilVertex.end(), listedStencilVertex.begin() + first,
                             listedStencilVertex.begin() + end);
  level0StencilCoefficient.insert(level0StencilCoefficient.end(), listedStencilCoefficient.begin() + first,
                                  listedStencilCoefficient.begin() + end);
  for (size_t corner = firstCorner + 1; corner <= endCorner; ++corner) {
    level0StencilStart[corner] = listedStencilStart[corner] + shift;
  }
}

void CutSim::BuildLevel0CornerStencils() {
  int cells = cellCount[0];
  level0StencilStart.swap(listedStencilStart);
  level0StencilVertex.swap(listedStencilVertex);
  level0StencilCoefficient.swap(listedStencilCoefficient);
  size_t starts = 8 * static_cast<size_t>(cells) + 1;
  if (level0StencilStart.capacity() < starts) level0StencilStart.reserve(starts + starts / 2);
  level0StencilStart.resize(starts);
  level0StencilStart[0] = 0;
  level0StencilVertex.clear();
  level0StencilCoefficient.clear();
  // room for the entries of the cells the cut added, and for several more
  // cuts (here and for the starts above): a buffer that moves is faulted in
  // page by page again
  size_t room = listedStencilVertex.size() + 8 * static_cast<size_t>(std::max(0, cells - listedCellCount));
  if (level0StencilVertex.capacity() < room) level0StencilVertex.reserve(room + room / 2);
  if (level0StencilCoefficient.capacity() < room) level0StencilCoefficient.reserve(room + room / 2);
  std::vector<int32_t>& changed = scratchIndices;
  changed.clear();
  stencilState.assign(cells, kStencilUnknown);
  // unchanged cells are copied a run at a time
  int runStart = 0;
  for (int c = 0; c < cells; ++c) {
    if (!CellStencilsChanged(c, kHostDepthGuard)) continue;
    if (runStart < c) CopyListedCellStencils(runStart, c);
    ListCellStencils(c);
    changed.push_back(c);
    runStart = c + 1;
  }
  if (runStart < cells) CopyListedCellStencils(runStart, cells);
  listedCellVertices.resize(cells);
  listedHangingCorners.resize(cells);
  for (int c : changed) {
    listedCellVertices[c] = cellVertices[0][c];
    listedHangingCorners[c] = hangingCorners[0][c];
  }
  listedCellCount = cells;
}
