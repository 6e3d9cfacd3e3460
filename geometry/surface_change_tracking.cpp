// Incremental surface extraction: a cut invalidates the blocks and sides of
// a few thousand finest cells, and the octree lists them as it goes. The
// extraction after it contours only the listed cells and makes anew only the
// triangles that can have changed, copying the others a run of cells at a
// time, so that neither pass reads every finest cell.
#include <algorithm>

#include "geometry/octree.h"

void Octree::NoteSurfaceChange(int finestCell) {
  // while the whole surface is invalid every cell is read anyway
  if (!wholeSurfaceChanged) surfaceChangedCells.push_back(finestCell);
}

void Octree::InvalidateSurface() {
  for (OctreeCell& cell : cells[FinestLevel()]) std::fill(std::begin(cell.cornerDone), std::end(cell.cornerDone), false);
  surfaceChangedCells.clear();
  wholeSurfaceChanged = true;
}

void Octree::ContourChangedCells() {
  // in index order, as a pass over every cell would meet them: a block is
  // contoured from the first of its cells that has it undone. The list
  // repeats cells; a bit per cell orders it without sorting.
  const size_t count = cells[FinestLevel()].size();
  std::vector<uint64_t>& listed = listedCellBits_;
  listed.assign((count + 63) / 64, 0);
  for (int32_t cell : surfaceChangedCells) listed[cell >> 6] |= uint64_t{1} << (cell & 63);
  surfaceChangedCells.clear();
  for (size_t word = 0; word < listed.size(); ++word) {
    for (uint64_t bits = listed[word]; bits != 0; bits &= bits - 1) {
      surfaceChangedCells.push_back(static_cast<int32_t>(64 * word + __builtin_ctzll(bits)));
    }
  }
  for (int32_t cell : surfaceChangedCells) ContourCell(cell);
}

void Octree::MarkCellsWithNewTriangles() {
  const std::vector<OctreeCell>& finestCells = cells[FinestLevel()];
  newTriangleCells_.assign(finestCells.size(), 0);
  // cells appended since the last extraction have no triangles to copy
  const size_t keptCells = keptCellTriangleStart_.empty() ? 0 : keptCellTriangleStart_.size() - 1;
  for (size_t cell = keptCells; cell < finestCells.size(); ++cell) newTriangleCells_[cell] = 1;
  auto mark = [&](int32_t cell) {
    newTriangleCells_[cell] = 1;
    for (int side = 0; side < 6; ++side) {
      const int across = finestCells[cell].neighbours[kSideSlots[side]];
      if (across >= 0) newTriangleCells_[across] = 1;
    }
  };
  for (int32_t cell : surfaceChangedCells) mark(cell);
  for (int32_t cell : contouredCells_) mark(cell);
}

void Octree::CopyKeptTriangles(int firstCell, int endCell) {
  const int first = keptCellTriangleStart_[firstCell], end = keptCellTriangleStart_[endCell];
  const int shift = static_cast<int>(surfaceTriangleTag.size()) - first;
  surfaceTriangles.insert(surfaceTriangles.end(), keptTriangles_.begin() + 3 * static_cast<size_t>(first),
                          keptTriangles_.begin() + 3 * static_cast<size_t>(end));
  surfaceTriangleTag.insert(surfaceTriangleTag.end(), keptTriangleTags_.begin() + first, keptTriangleTags_.begin() + end);
  for (int cell = firstCell + 1; cell <= endCell; ++cell) cellTriangleStart[cell] = keptCellTriangleStart_[cell] + shift;
}

void Octree::RebuildChangedTriangles() {
  keptTriangles_.swap(surfaceTriangles);
  keptTriangleTags_.swap(surfaceTriangleTag);
  keptCellTriangleStart_.swap(cellTriangleStart);
  MarkCellsWithNewTriangles();
  surfaceTriangles.clear();
  surfaceTriangleTag.clear();
  const std::vector<OctreeCell>& finestCells = cells[FinestLevel()];
  const int count = static_cast<int>(finestCells.size());
  cellTriangleStart.resize(static_cast<size_t>(count) + 1);
  cellTriangleStart[0] = 0;
  int runStart = 0;
  for (int cell = 0; cell < count; ++cell) {
    if (!newTriangleCells_[cell]) continue;
    if (runStart < cell) CopyKeptTriangles(runStart, cell);
    AppendCellTriangles(finestCells[cell]);
    cellTriangleStart[cell + 1] = static_cast<int32_t>(surfaceTriangleTag.size());
    runStart = cell + 1;
  }
  if (runStart < count) CopyKeptTriangles(runStart, count);
}
