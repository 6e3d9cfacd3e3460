/*
 * Builds a sparse octree over a voxelized surface mesh and keeps each level's cells in one vector,
 * linked to each other by index. Build runs the steps in a fixed order: voxelize the mesh, refine
 * from the root using an occupancy pyramid, copy the voxel crossings into the finest cells, find
 * the 27 neighbours of each cell, renumber depth-first, then set the rest corners. Neighbour
 * search can split coarse leaves, so it must run before renumbering; renumbering then rewrites
 * every parent, child and neighbour index. Each level reserves spare capacity so later splitting
 * by cuts seldom moves a level, and any failure clears the whole tree.
 */
#include "geometry/octree.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <ostream>
#include <utility>

#include "geometry/surface_mesh.h"
#include "geometry/voxelizer.h"

namespace {

// Every side starts with this offset, and CopyVoxelCrossings sets a side's link exactly where its
// offset is infinite, so an infinite offset means the side is not severed.
constexpr float kNoCrossing = std::numeric_limits<float>::infinity();

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Asks for huge pages on the whole 2 MB pages inside a reserved cell array:
// cells are 1.5 KB records, and touching them page by page when a build or a
// cut appends thousands of them costs more than filling them. Only a hint.
void AdviseHugePages(const void* data, size_t bytes) {
  constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
  // Rounds the start up and the end down to 2 MB boundaries. Example: 5 MB at 0x1001000 gives
  // begin 0x1200000 and end 0x1400000, so only the one whole huge page inside is advised.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Room for later refinement, in cells of the level: four times its cells,
// or twice when that does not fit in memory, or none. Address space only:
// untouched pages cost no memory, and a long series of cuts can double a
// level's finest cells, which must not move the level (a move copies the
// whole level and faults the new pages in, all within one cut).
size_t RefinementRoom(size_t cells) {
  const double available = double(AvailableMemoryBytes());
  for (size_t factor : {4, 2}) {
    const size_t room = factor * cells + 64;
    // Twice the bytes must fit, leaving memory for the cells' pages and everything else. Example:
    // 1000 cells with factor 4 give room 4064, taken if 2 * 4064 * sizeof(OctreeCell) is below the
    // available bytes.
    if (2.0 * double(room) * sizeof(OctreeCell) < available) return room;
  }
  // Returning the count itself means no room beyond the present cells.
  return cells;
}

// Tops up a level's room once the restriction has appended its own cells.
void ReserveRefinementRoom(std::vector<OctreeCell>& level) {
  const size_t room = RefinementRoom(level.size());
  // The reserve below copies every cell into the new block, so it only runs when more room is
  // wanted than the level already has.
  if (level.capacity() >= room || room == level.size()) return;
  level.reserve(room);
  AdviseHugePages(level.data(), level.capacity() * sizeof(OctreeCell));
}

// Smallest k with 2^k >= n.
int CeilLog2(int n) {
  // Example: n = 5 gives k = 3 because 8 >= 5; n = 1 and any n <= 0 give 0.
  int k = 0;
  while ((int64_t(1) << k) < n) ++k;
  return k;
}

// Makes a freshly constructed cell a fully initialised leaf without
// neighbours, in place: cells are 1.5 KB, and building one aside to copy it
// in doubles the writes.
void InitLeafCell(OctreeCell& cell, int level, int x, int y, int z, int parent, bool finest) {
  cell.level = level;
  cell.x = x;
  cell.y = y;
  cell.z = z;
  cell.parent = parent;
  // -2 marks an octant that can never have a cell, as at the finest level, and -1 marks a leaf
  // that could still be split.
  for (int o = 0; o < 8; ++o) cell.children[o] = finest ? -2 : -1;
  // Placeholder only: ComputeNeighbours overwrites every slot of the levels below the root, and
  // CreateRoot sets the root's own.
  for (int k = 0; k < 27; ++k) cell.neighbours[k] = 0;
  for (int s = 0; s < 6; ++s) {
    cell.offsets[s] = kNoCrossing;
    cell.normals[s] = Vec3f();
    cell.links[s] = true;
  }
  // no surface vertex yet: -1 never turns into a triangle corner
  for (int c = 0; c < 8; ++c) {
    for (int m = 0; m < 8; ++m) cell.cornerSurface[c][m] = -1;
  }
}

// Per level of the tree, one byte per cell position: any voxel inside, and
// every voxel (clipped to the grid) interior. Built bottom up from the voxels.
class OccupancyPyramid {
 public:
  static constexpr uint8_t kAnyInside = 1;
  static constexpr uint8_t kAllInterior = 2;

  // The finest level copies the voxel flags as they are, and Flags reads them with x fastest, then
  // y, then z.
  OccupancyPyramid(const VoxelModel& model, int levelCount) : levels_(levelCount), dims_(levelCount) {
    const int finest = levelCount - 1;
    dims_[finest] = model.resolution;
    levels_[finest].resize(static_cast<size_t>(model.flags.size()));
    for (size_t v = 0; v < model.flags.size(); ++v) {
      const uint8_t f = model.flags[v];
      levels_[finest][v] = ((f & VoxelModel::kInside) ? kAnyInside : 0) | ((f & VoxelModel::kInterior) ? kAllInterior : 0);
    }
    for (int level = finest - 1; level >= 0; --level) ReduceLevel(level);
  }

  bool Contains(int level, int x, int y, int z) const {
    const Vec3i& d = dims_[level];
    return x >= 0 && y >= 0 && z >= 0 && x < d.x && y < d.y && z < d.z;
  }
  uint8_t Flags(int level, int x, int y, int z) const {
    const Vec3i& d = dims_[level];
    return levels_[level][static_cast<size_t>(x) + static_cast<size_t>(d.x) * (y + static_cast<size_t>(d.y) * z)];
  }

 private:
  void ReduceLevel(int level) {
    const Vec3i& fine = dims_[level + 1];
    Vec3i& d = dims_[level];
    // Each coarser dimension is half the finer one rounded up, e.g. 5 voxels give 3 cells, so a
    // cell on the far edge may cover fewer than eight finer cells.
    d = Vec3i((fine.x + 1) / 2, (fine.y + 1) / 2, (fine.z + 1) / 2);
    levels_[level].assign(static_cast<size_t>(d.x) * d.y * d.z, 0);
    for (int z = 0; z < d.z; ++z) {
      for (int y = 0; y < d.y; ++y) {
        for (int x = 0; x < d.x; ++x) {
          // any ORs the inside bit and all ANDs the flags. Octants past the grid edge are skipped,
          // so a clipped cell whose cells inside the grid are all interior still counts as all
          // interior.
          uint8_t any = 0, all = kAllInterior;
          for (int o = 0; o < 8; ++o) {
            const int cx = 2 * x + (o & 1), cy = 2 * y + ((o >> 1) & 1), cz = 2 * z + (o >> 2);
            if (!Contains(level + 1, cx, cy, cz)) continue;
            const uint8_t f = Flags(level + 1, cx, cy, cz);
            any |= f & kAnyInside;
            all &= f;
          }
          levels_[level][static_cast<size_t>(x) + static_cast<size_t>(d.x) * (y + static_cast<size_t>(d.y) * z)] =
              any | (all & kAllInterior);
        }
      }
    }
  }

  std::vector<std::vector<uint8_t>> levels_;
  std::vector<Vec3i> dims_;
};

}  // namespace

Octree::Octree() = default;
Octree::~Octree() = default;

void Octree::Clear() {
  // wholeSurfaceChanged is set below so that the next extraction contours every cell instead of an
  // empty change list.
  voxelGrid.reset();
  levelCount = 0;
  cells.clear();
  builtCellCounts.clear();
  changedCells.clear();
  surfaceChangedCells.clear();
  wholeSurfaceChanged = true;
  cellTriangleStart.clear();
  cutTriangleVertices.clear();
  surfaceTriangles.clear();
  surfaceTriangleTag.clear();
  vertexTriangleCount.clear();
  vertexTriangleStart.clear();
  vertexTriangles.clear();
  surfaceVertexLevel.clear();
  surfaceVertexCell.clear();
  surfaceVertexLocal.clear();
  surfacePositions.clear();
  surfacePreviousPositions.clear();
  surfaceVertexCount = 0;
  buildTimings = OctreeBuildTimings();
}

bool Octree::BuildFromMesh(const SurfaceMesh& surfaceMesh, const Vec3d& voxelSize_, int maxInteriorCellWidth,
                           std::wostream* log) {
  Clear();
  // The mesh is kept by pointer and not copied, so it must outlive the tree.
  mesh = &surfaceMesh;
  voxelSize = voxelSize_;
  meshBoxCenter = Vec3d(surfaceMesh.bboxCenter);
  meshBoxHalfExtent = Vec3d(surfaceMesh.bboxHalfExtent);

  if (!ComputeVoxelResolution(surfaceMesh, voxelSize, resolution, log)) return false;
  // the estimate before the build keeps absurd grids out; should memory still
  // run out (other processes take it meanwhile), the build fails the same way
  try {
    // Build returning false, for a failed voxelization or a memory check, also reaches the Clear
    // below, so a failed build never leaves a partial tree.
    if (Build(surfaceMesh, maxInteriorCellWidth, log)) return true;
  } catch (const std::bad_alloc&) {
    if (log) {
      *log << L"ERROR: Out of memory while building the octree for voxel grid resolution " << resolution.x << L" x "
           << resolution.y << L" x " << resolution.z << std::endl;
    }
  }
  Clear();
  return false;
}

bool Octree::Build(const SurfaceMesh& surfaceMesh, int maxInteriorCellWidth, std::wostream* log) {
  auto start = std::chrono::steady_clock::now();
  voxelGrid = std::make_unique<VoxelGrid>(resolution, voxelSize);
  voxelGrid->mesh = &surfaceMesh;
  VoxelModel model;
  if (!Voxelize(surfaceMesh, voxelSize, *voxelGrid, model, log)) return false;
  buildTimings.voxelize = SecondsSince(start);

  // Enough levels for the finest to span the largest axis: resolution 100 x 60 x 40 gives
  // CeilLog2(100) = 7, so 8 levels and 128 finest cells per axis.
  levelCount = std::max({CeilLog2(resolution.x), CeilLog2(resolution.y), CeilLog2(resolution.z)}) + 1;
  start = std::chrono::steady_clock::now();
  CreateRoot();
  if (!RefineTopDown(model, maxInteriorCellWidth, log)) return false;
  buildTimings.refine = SecondsSince(start);

  start = std::chrono::steady_clock::now();
  // Crossings must be copied before the model is released; they exist only at the finest level.
  CopyVoxelCrossings(model);
  model.Release();
  buildTimings.copyCrossings = SecondsSince(start);

  start = std::chrono::steady_clock::now();
  // Must come before renumbering: FindNeighbour splits leaves and appends cells, and renumbering
  // then takes those into its permutation.
  ComputeNeighbours();
  buildTimings.neighbours = SecondsSince(start);

  start = std::chrono::steady_clock::now();
  RenumberDepthFirst();
  buildTimings.renumber = SecondsSince(start);

  start = std::chrono::steady_clock::now();
  ComputeRestCorners();
  buildTimings.corners = SecondsSince(start);

  // Level 0 is skipped: it only ever holds the root.
  for (int level = 1; level < levelCount; ++level) ReserveRefinementRoom(cells[level]);
  builtCellCounts.resize(levelCount);
  // builtCellCounts records each level's size right after the build.
  for (int level = 0; level < levelCount; ++level) builtCellCounts[level] = static_cast<int32_t>(cells[level].size());
  // the model's first build reads every cell; renumbering made the list stale anyway
  changedCells.clear();
  surfaceChangedCells.clear();
  wholeSurfaceChanged = true;
  return true;
}

void Octree::CreateRoot() {
  cells.assign(levelCount, std::vector<OctreeCell>());
  OctreeCell& root = cells[0].emplace_back();
  InitLeafCell(root, 0, 0, 0, 0, -2, false);
  // The root has no neighbours except itself: every other slot holds -2, meaning none.
  for (int k = 0; k < 27; ++k) root.neighbours[k] = -2;
  root.neighbours[kSelfSlot] = 0;
}

bool Octree::RefineTopDown(const VoxelModel& model, int maxInteriorCellWidth, std::wostream* log) {
  const OccupancyPyramid pyramid(model, levelCount);
  std::vector<uint8_t> occupancy;  // per cell of the level: bit o set for an occupied octant
  for (int level = 0; level + 1 < levelCount; ++level) {
    const int width = CellWidth(level);
    const int32_t count = static_cast<int32_t>(cells[level].size());
    occupancy.assign(count, 0);
    size_t children = 0;
    for (int32_t i = 0; i < count; ++i) {
      const OctreeCell& cell = cells[level][i];
      // A cell whose voxels are all interior stays a leaf as long as it is no wider than
      // maxInteriorCellWidth.
      const bool allInterior = pyramid.Flags(level, cell.x, cell.y, cell.z) & OccupancyPyramid::kAllInterior;
      if (allInterior && width <= maxInteriorCellWidth) continue;
      uint8_t bits = 0;
      for (int o = 0; o < 8; ++o) {
        const int cx = 2 * cell.x + (o & 1), cy = 2 * cell.y + ((o >> 1) & 1), cz = 2 * cell.z + (o >> 2);
        if (pyramid.Contains(level + 1, cx, cy, cz) &&
            (pyramid.Flags(level + 1, cx, cy, cz) & OccupancyPyramid::kAnyInside)) {
          bits |= uint8_t(1 << o);
        }
      }
      occupancy[i] = bits;
      // Each set bit becomes one cell of the next level, so this sum is that level's exact size
      // before any restriction.
      children += static_cast<size_t>(__builtin_popcount(bits));
    }
    // the exact size of the level, checked before it is allocated
    const int64_t available = AvailableMemoryBytes();
    const double bytes = double(children) * sizeof(OctreeCell);
    if (bytes > double(available)) {
      if (log) {
        *log << L"ERROR: Voxel grid resolution " << resolution.x << L" x " << resolution.y << L" x " << resolution.z
             << L" needs about " << std::llround(bytes / 1048576.0) << L" MB for the " << children
             << L" octree cells of level " << level + 1 << L", more than the " << available / 1048576
             << L" MB of memory available" << std::endl;
      }
      return false;
    }
    // room for the restriction and for cuts to refine later without moving the level
    cells[level + 1].reserve(RefinementRoom(children));
    AdviseHugePages(cells[level + 1].data(), cells[level + 1].capacity() * sizeof(OctreeCell));
    for (int32_t i = 0; i < count; ++i) {
      // Cells left unrefined, or with no occupied octant, add no children.
      if (!occupancy[i]) continue;
      bool occupied[8];
      for (int o = 0; o < 8; ++o) occupied[o] = (occupancy[i] >> o) & 1;
      Subdivide(level, i, occupied);
    }
  }
  return true;
}

void Octree::PrefaultRefinementRoom() {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  std::vector<PageRange> ranges;
  for (const std::vector<OctreeCell>& level : cells) {
    // Prefaults a quarter of the used cells plus 64 more past the end, capped by the spare
    // capacity. Example: 4000 used of 16000 gives 1064 cells.
    const size_t ahead = std::min(level.capacity() - level.size(), level.size() / 4 + 64);
    // Both ends are rounded down to page boundaries, so a partial page at the end is left out.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(level.data() + level.size()) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(level.data() + level.size() + ahead) & ~(page - 1);
    if (end > begin) ranges.push_back({begin, end});
  }
  // The prefaulter is made on first use and kept for later calls; WaitForPrefault does nothing
  // until it exists.
  if (!prefaulter) prefaulter = std::make_unique<PagePrefaulter>();
  prefaulter->Populate(std::move(ranges));
}

void Octree::WaitForPrefault() {
  if (prefaulter) prefaulter->Wait();
}

void Octree::Subdivide(int level, int cell, const bool occupied[8]) {
  const bool finest = level + 1 == levelCount - 1;
  std::vector<OctreeCell>& next = cells[level + 1];
  OctreeCell& parent = cells[level][cell];
  parent.leaf = false;
  // The parent and each new child go into changedCells; new cells at the finest level are also
  // marked for surface extraction.
  changedCells.push_back({level, cell});
  const int px = parent.x, py = parent.y, pz = parent.z;
  for (int o = 0; o < 8; ++o) {
    if (!occupied[o]) {
      cells[level][cell].children[o] = -2;
      continue;
    }
    const int32_t index = static_cast<int32_t>(next.size());
    InitLeafCell(next.emplace_back(), level + 1, 2 * px + (o & 1), 2 * py + ((o >> 1) & 1), 2 * pz + (o >> 2), cell,
                 finest);
    cells[level][cell].children[o] = index;
    changedCells.push_back({level + 1, index});
    if (finest) NoteSurfaceChange(index);
  }
}

void Octree::CopyVoxelCrossings(const VoxelModel& model) {
  const int finest = FinestLevel();
  for (OctreeCell& cell : cells[finest]) {
    const int32_t voxel = model.Index(cell.x, cell.y, cell.z);
    for (int s = 0; s < 6; ++s) {
      cell.offsets[s] = model.Offset(voxel, s);
      cell.normals[s] = model.Normal(voxel, s);
      // A link holds across a side only when the voxel has no crossing there.
      cell.links[s] = std::isinf(cell.offsets[s]);
    }
  }
}

void Octree::ComputeNeighbours() {
  for (int level = levelCount - 1; level >= 1; --level) {
    // restriction only appends cells to coarser levels, so this level's size is fixed here
    const int32_t count = static_cast<int32_t>(cells[level].size());
    for (int32_t i = 0; i < count; ++i) {
      for (int k = 0; k < 27; ++k) {
        const int neighbour = FindNeighbour(level, i, k);
        cells[level][i].neighbours[k] = neighbour;
      }
    }
  }
}

void Octree::OctantsInsideGrid(int level, int cell, bool occupied[8]) const {
  const OctreeCell& c = cells[level][cell];
  const int childWidth = CellWidth(level + 1);
  for (int o = 0; o < 8; ++o) {
    const int64_t vx = int64_t(2 * c.x + (o & 1)) * childWidth;
    const int64_t vy = int64_t(2 * c.y + ((o >> 1) & 1)) * childWidth;
    const int64_t vz = int64_t(2 * c.z + (o >> 2)) * childWidth;
    // The comparison uses the child's lowest voxel coordinate in 64 bits, so an octant counts only
    // if its first voxel lies inside the grid.
    occupied[o] = vx < resolution.x && vy < resolution.y && vz < resolution.z;
  }
}

int Octree::FindNeighbour(int level, int cell, int slot) {
  const OctreeCell& start = cells[level][cell];
  const int size = 1 << level;
  // The slot packs the offsets as (dx + 1) + 3 (dy + 1) + 9 (dz + 1). Example: slot 22 gives dx =
  // 0, dy = 0, dz = +1, and slot 13 is the cell itself.
  const int tx = start.x + slot % 3 - 1, ty = start.y + (slot % 9) / 3 - 1, tz = start.z + slot / 9 - 1;
  if (tx < 0 || ty < 0 || tz < 0 || tx >= size || ty >= size || tz >= size) return -2;

  // climb to the deepest common ancestor
  int ancestorLevel = level, ancestor = cell;
  while (true) {
    const OctreeCell& a = cells[ancestorLevel][ancestor];
    const int shift = level - ancestorLevel;
    // The climb always ends, at the root at the latest, because a target inside the level shifted
    // by the full depth is 0.
    if (a.x == (tx >> shift) && a.y == (ty >> shift) && a.z == (tz >> shift)) break;
    ancestor = a.parent;
    --ancestorLevel;
  }
  // descend towards the target, splitting leaves two or more levels too coarse
  int current = ancestor;
  for (int l = ancestorLevel + 1; l <= level; ++l) {
    const int shift = level - l;
    const int octant = ((tx >> shift) & 1) + 2 * ((ty >> shift) & 1) + 4 * ((tz >> shift) & 1);
    int child = cells[l - 1][current].children[octant];
    if (child == -2) return -2;
    if (child == -1) {
      // A leaf exactly one level coarser covering the target gives -1; this is the coarser block
      // member that dual contouring treats as solid.
      if (l == level) return -1;
      bool occupied[8];
      OctantsInsideGrid(l - 1, current, occupied);
      // Leaves two or more levels too coarse are split here, so neighbours are never more than one
      // level coarser. This grows the tree and records the split in changedCells.
      Subdivide(l - 1, current, occupied);
      child = cells[l - 1][current].children[octant];
      if (child < 0) return -2;
    }
    current = child;
  }
  return current;
}

int Octree::FindLeaf(const Vec3i& voxel, int* leafLevel) const {
  if (cells.empty() || cells[0].empty()) return -1;
  if (voxel.x < 0 || voxel.y < 0 || voxel.z < 0 || voxel.x >= resolution.x || voxel.y >= resolution.y ||
      voxel.z >= resolution.z) {
    return -1;
  }
  int level = 0, current = 0;
  while (!cells[level][current].leaf) {
    // At level 0 the octant comes from bit levelCount - 2 of the voxel coordinates, and one bit
    // lower at each step down.
    const int shift = levelCount - 2 - level;
    const int octant = ((voxel.x >> shift) & 1) + 2 * ((voxel.y >> shift) & 1) + 4 * ((voxel.z >> shift) & 1);
    const int child = cells[level][current].children[octant];
    // Both -1 and -2 children give -1, as do an empty tree and voxels outside the grid.
    if (child < 0) return -1;
    current = child;
    ++level;
  }
  if (leafLevel) *leafLevel = level;
  return current;
}

void Octree::RenumberDepthFirst() {
  // old -> new index per level, in depth-first pre-order with octants 0..7
  std::vector<std::vector<int32_t>> newIndex(levelCount);
  std::vector<int32_t> nextIndex(levelCount, 0);
  for (int level = 0; level < levelCount; ++level) newIndex[level].assign(cells[level].size(), -1);
  std::vector<std::pair<int, int32_t>> stack;
  stack.emplace_back(0, 0);
  while (!stack.empty()) {
    const auto [level, index] = stack.back();
    stack.pop_back();
    newIndex[level][index] = nextIndex[level]++;
    if (level + 1 >= levelCount) continue;
    const OctreeCell& cell = cells[level][index];
    // Octants are pushed in reverse so octant 0 is popped, and numbered, first.
    for (int o = 7; o >= 0; --o) {
      if (cell.children[o] >= 0) stack.emplace_back(level + 1, cell.children[o]);
    }
  }

  // move every cell to its new place by following the permutation's cycles
  for (int level = 0; level < levelCount; ++level) {
    std::vector<int32_t> target = newIndex[level];
    std::vector<OctreeCell>& row = cells[level];
    for (int32_t i = 0; i < static_cast<int32_t>(row.size()); ++i) {
      // Each swap puts one cell in its final place, so no second array of 1.5 KB cells is needed.
      // Example: target [2, 0, 1] takes two swaps, leaving old cell 0 at 2, old 1 at 0 and old 2
      // at 1.
      while (target[i] != i) {
        const int32_t j = target[i];
        std::swap(row[i], row[j]);
        std::swap(target[i], target[j]);
      }
    }
  }

  auto remap = [](const std::vector<int32_t>& map, int32_t& index) {
    // Negative markers (-1, -2) stay as they are; only real indices are mapped.
    if (index >= 0) index = map[index];
  };
  for (int level = 0; level < levelCount; ++level) {
    for (OctreeCell& cell : cells[level]) {
      if (level > 0) remap(newIndex[level - 1], cell.parent);
      if (level + 1 < levelCount) {
        for (int o = 0; o < 8; ++o) remap(newIndex[level + 1], cell.children[o]);
      }
      for (int k = 0; k < 27; ++k) remap(newIndex[level], cell.neighbours[k]);
    }
  }
}

void Octree::ComputeRestCorners() {
  for (int level = 0; level < levelCount; ++level) {
    const double width = CellWidth(level);
    for (OctreeCell& cell : cells[level]) {
      for (int c = 0; c < 8; ++c) {
        // Corner c takes bit 0 for x, bit 1 for y and bit 2 for z, the order the trilinear weights
        // of surface vertices use. Positions are cell coordinates times cell width times voxel
        // size.
        cell.corners[c] = Vec3d((cell.x + (c & 1)) * width * voxelSize.x, (cell.y + ((c >> 1) & 1)) * width * voxelSize.y,
                                (cell.z + (c >> 2)) * width * voxelSize.z);
        cell.cornerForces[c] = Vec3d();
        cell.cornerFixed[c] = false;
      }
      cell.wasLeaf = false;
      cell.adjacencyCurrent = false;
      cell.cornerVerticesCurrent = false;
    }
  }
}
