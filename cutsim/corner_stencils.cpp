// Level-0 corner representations, listed once per build for the corner
// transfer of every time step and for the masses. A cut changes the corners
// of few cells, so a build lists anew only the cells whose corner entries, or
// those of a cell they hang on, differ from the ones the lists were made
// from. The lists live in a pool, each cell's entries in one block: a cell
// listed anew takes its old block when the new list fits and a block at the
// end of the pool otherwise, and every other cell keeps its block untouched.
// Once the blocks given up take as much room as the live ones, the pool is
// compacted into cell order.
#include <algorithm>

#include "cutsim/cut_sim.h"

namespace {

// AccumulateCorner follows hanging hosts this many times; a longer chain
// (only a corrupt cycle of hosts) counts as changed.
constexpr int kHostDepthGuard = 8;

// Entries a cell's list may take: 8 corners of at most a full stencil each.
constexpr int kMaxCellEntries = 8 * CornerStencil::kCapacity;

enum StencilState : uint8_t { kStencilUnknown, kStencilKept, kStencilChanged };

size_t StartIndex(int cell, int corner) { return 9 * static_cast<size_t>(cell) + corner; }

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

int CutSim::CellStencilEntries(int cell) const {
  return level0StencilStart[StartIndex(cell, 8)] - level0StencilStart[StartIndex(cell, 0)];
}

void CutSim::EnsureStencilPoolRoom(size_t entries) {
  if (entries <= level0StencilVertex.size()) return;
  // the pool is sized rather than reserved, so that its pages are faulted
  // in here and not entry by entry while lists are written
  size_t room = std::max(entries, 2 * level0StencilVertex.size());
  level0StencilVertex.resize(room);
  level0StencilCoefficient.resize(room);
}

void CutSim::ListCellStencils(int cell) {
  // the list is made aside first: whether it fits the old block depends on
  // its length
  CornerStencil stencil;
  int32_t vertices[kMaxCellEntries], ends[8];
  double coefficients[kMaxCellEntries];
  int count = 0;
  for (int k = 0; k < 8; ++k) {
    if ((hangingCorners[0][cell] >> k) & 1) {
      CornerRepresentation(0, cell, k, stencil);
      std::copy_n(stencil.vertex, stencil.count, vertices + count);
      std::copy_n(stencil.coefficient, stencil.count, coefficients + count);
      count += stencil.count;
    } else {
      vertices[count] = cellVertices[0][cell][k];
      coefficients[count] = 1.0;
      ++count;
    }
    ends[k] = count;
  }
  // (a cell without a list yet has no block to give up)
  const int oldCount = cell < listedCellCount ? CellStencilEntries(cell) : 0;
  stencilLiveEntries += count - oldCount;
  int first;
  if (cell < listedCellCount && count <= oldCount) {
    first = level0StencilStart[StartIndex(cell, 0)];
  } else {
    EnsureStencilPoolRoom(static_cast<size_t>(stencilUsedEntries) + count);
    first = stencilUsedEntries;
    stencilUsedEntries += count;
  }
  std::copy_n(vertices, count, level0StencilVertex.begin() + first);
  std::copy_n(coefficients, count, level0StencilCoefficient.begin() + first);
  level0StencilStart[StartIndex(cell, 0)] = first;
  for (int k = 0; k < 8; ++k) level0StencilStart[StartIndex(cell, k + 1)] = first + ends[k];
}

void CutSim::CompactLevel0CornerStencils() {
  int cells = cellCount[0];
  // twice the live entries, so that several cuts append before the next
  // compaction
  size_t room = std::max<size_t>(2 * static_cast<size_t>(stencilLiveEntries), kMaxCellEntries);
  if (spareStencilVertex.size() < room) {
    spareStencilVertex.resize(room);
    spareStencilCoefficient.resize(room);
  }
  int32_t used = 0;
  for (int c = 0; c < cells; ++c) {
    int32_t first = level0StencilStart[StartIndex(c, 0)], count = CellStencilEntries(c);
    std::copy_n(level0StencilVertex.begin() + first, count, spareStencilVertex.begin() + used);
    std::copy_n(level0StencilCoefficient.begin() + first, count, spareStencilCoefficient.begin() + used);
    for (int k = 0; k <= 8; ++k) level0StencilStart[StartIndex(c, k)] += used - first;
    used += count;
  }
  level0StencilVertex.swap(spareStencilVertex);
  level0StencilCoefficient.swap(spareStencilCoefficient);
  stencilUsedEntries = used;
  stencilLiveEntries = used;
}

void CutSim::BuildLevel0CornerStencils() {
  int cells = cellCount[0];
  // cells the build dropped give up their blocks
  for (int c = cells; c < listedCellCount; ++c) stencilLiveEntries -= CellStencilEntries(c);
  listedCellCount = std::min(listedCellCount, cells);
  size_t starts = StartIndex(cells, 0);
  // room for the starts of several more cuts: a buffer that moves is
  // faulted in page by page again
  if (level0StencilStart.capacity() < starts) level0StencilStart.reserve(starts + starts / 2);
  level0StencilStart.resize(starts);
  if (listedCellCount == 0) {
    // a first listing is laid out in cell order from the start
    stencilUsedEntries = stencilLiveEntries = 0;
    EnsureStencilPoolRoom(2 * (8 * static_cast<size_t>(cells) + kMaxCellEntries));
  }
  std::vector<int32_t>& changed = scratchIndices;
  changed.clear();
  stencilState.assign(cells, kStencilUnknown);
  for (int c = 0; c < cells; ++c) {
    if (!CellStencilsChanged(c, kHostDepthGuard)) continue;
    ListCellStencils(c);
    changed.push_back(c);
  }
  listedCellVertices.resize(cells);
  listedHangingCorners.resize(cells);
  for (int c : changed) {
    listedCellVertices[c] = cellVertices[0][c];
    listedHangingCorners[c] = hangingCorners[0][c];
  }
  listedCellCount = cells;
  if (stencilUsedEntries - stencilLiveEntries > stencilLiveEntries) CompactLevel0CornerStencils();
}
