// BuildHierarchy: the level-0 cells from the octree leaves, their face
// adjacency from the octree links, the vertices of every level with hanging
// corners, surface vertices, the embedding of the finer levels in the
// simulation elements, and the per-element data derived from them.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <ostream>

#include "cutsim/cut_sim.h"
#include "cutsim/fatal_error.h"
#include "geometry/octree.h"

namespace {

// Octree neighbour slot of each face: (dx + 1) + 3 (dy + 1) + 9 (dz + 1).
constexpr int kFaceSlot[6] = {12, 14, 10, 16, 4, 22};
// Children of a neighbour that touch a face of ours, per face.
constexpr int kChildrenTouchingFace[6][4] = {{1, 3, 5, 7}, {0, 2, 4, 6}, {2, 3, 6, 7},
                                             {0, 1, 4, 5}, {4, 5, 6, 7}, {0, 1, 2, 3}};
// Corners a, b, c, d of each face, in first-use order of the surface vertices.
constexpr int kFaceCorners[6][4] = {{6, 2, 4, 0}, {5, 1, 7, 3}, {4, 0, 5, 1},
                                    {7, 3, 6, 2}, {0, 2, 1, 3}, {6, 4, 7, 5}};

int CornerOfOffsets(const int8_t offset[3]) { return offset[0] + 2 * offset[1] + 4 * offset[2]; }
bool OffsetsValid(const int8_t offset[3]) { return offset[0] >= 0 && offset[1] >= 0 && offset[2] >= 0; }

}  // namespace

bool CutSim::BuildHierarchy(bool incremental, std::wostream* log, SideThread* sharedSide) {
  if (!ValidateLevels(log)) return false;
  BuildStageClock clock(buildTimings);
  // the first build has nothing saved in the octree to restore from
  bool restore = incremental && !firstBuild;
  leafConstraintsCopied = false;
  ResetLevelsForBuild();
  CollectChangedOctreeCells();
  clock.Lap(BuildStage::kReset);
  BuildLevel0Cells();
  if (cellCount[0] == 0) FatalError("cutsim", 553, L"FATAL ERROR: FE model does not have any voxels", true);
  clock.Lap(BuildStage::kLevel0Cells);
  BuildLevel0Adjacency();
  clock.Lap(BuildStage::kLevel0Adjacency);
  // Once the level-1 cells are built, level 0's vertices can be numbered
  // beside the coarser levels. The cells of the levels up to u are final once
  // level u's are built: a concurrent build decides there.
  const int u = numEmbeddedLevels;
  bool concurrent = false;
  bool level0Beside = false;
  SideThread ownSide;
  SideThread& side = sharedSide ? *sharedSide : ownSide;
  for (int level = 1; level < numLevels; ++level) {
    BuildCoarseCells(level);
    clock.Lap(BuildStage::kCoarseCells);
    if (level == 1 && NumbersLevel0Beside()) level0Beside = NumberLevel0Beside(side);
    if (level == u) concurrent = DerivedStagesRunConcurrently(incremental);
    BuildCoarseAdjacency(level);
    clock.Lap(BuildStage::kCoarseAdjacency);
    if (level == 1 && level0Beside) continue;
    BuildVertices(level - 1, buildFlood);
    clock.Lap(level == 1 ? BuildStage::kLevel0Vertices : BuildStage::kVertices);
  }
  MarkOctreeLeavesBuilt();
  BuildVertices(numLevels - 1, buildFlood);
  clock.Lap(numLevels == 1 ? BuildStage::kLevel0Vertices : BuildStage::kVertices);
  if (u == 0) concurrent = DerivedStagesRunConcurrently(incremental);
  if (level0Beside) WaitForLevel0Numbering();
  buildTimings.derivedStagesConcurrent = concurrent;
  if (concurrent) {
    RunDerivedStagesConcurrently(restore, side);
  } else {
    RunDerivedStagesInTurn(restore);
  }
  clock.Lap(BuildStage::kDerivedStages);
  // after the stages above: its loop runs in parallel for large models
  ComputeElementCorners();
  clock.Lap(BuildStage::kElementCorners);
  if (collisionEnabled) ClearContacts();
  vertexDisplacement.assign(vertexCount[numEmbeddedLevels], Vec3d());
  firstBuild = false;
  built = true;
  structureChanged = true;
  distinctMatricesLevel = -1;
  clock.Lap(BuildStage::kFinish);
  return true;
}

void CutSim::ResetLevelsForBuild() {
  ResizeLevels();
  if (firstBuild) {
    for (int level = 0; level < numLevels; ++level) {
      cellCount[level] = 0;
      cellDepth[level].clear();
      cellPosition[level].clear();
      cellParent[level].clear();
      faceNeighbourCount[level].clear();
      faceNeighbours[level].clear();
      cellVertices[level].clear();
      hangingCorners[level].clear();
      cellStiffnessScale[level].clear();
      cellRotation[level].clear();
      vertexCount[level] = 0;
      vertexPosition[level].clear();
      vertexCoarseCell[level].clear();
      vertexFixed[level].clear();
      vertexForce[level].clear();
    }
    elementOctreeCell.clear();
    elementMatrices.clear();
  }
  updatingLevel1FaceLists = KeepsLevel1FaceLists();
  releasedLevel1Cells.clear();
  regroupedLevel0Cells.clear();
  for (int level = 0; level < numLevels; ++level) {
    cellRebuilt[level].clear();
    // the rows of the solver levels point into the pools cleared below
    if (level >= numEmbeddedLevels) {
      levelVertices[level].clear();
      vertexHistory[level].clear();
    }
    vertexMass[level].clear();
    scatterPositions[level].clear();
    if (level >= 2 || (level == 1 && !updatingLevel1FaceLists)) {
      faceNeighbourCount[level].clear();
      faceNeighbours[level].clear();
    }
    if (level >= 2) {
      cellVertices[level].clear();
      hangingCorners[level].clear();
      vertexCount[level] = 0;
      vertexPosition[level].clear();
      vertexCoarseCell[level].clear();
      vertexFixed[level].clear();
      vertexForce[level].clear();
    }
  }
  poolColumns.clear();
  poolBlocks.clear();
  vertexLookup.clear();
  renderVertices.clear();
  renderVertexIndex.clear();
  int u = numEmbeddedLevels;
  occupancyWordCount = u <= 2 ? 1 : 1 << (3 * u - 6);
}

int CutSim::AllocateCell(int level) {
  int index = cellCount[level]++;
  cellDepth[level].push_back(0);
  cellPosition[level].push_back(Vec3i());
  cellParent[level].push_back(-1);
  faceNeighbourCount[level].resize(faceNeighbourCount[level].size() + 6, 0);
  faceNeighbours[level].resize(faceNeighbours[level].size() + 6 * faceSlotCount[level], -1);
  cellVertices[level].push_back({-1, -1, -1, -1, -1, -1, -1, -1});
  hangingCorners[level].push_back(0);
  cellStiffnessScale[level].push_back(1.0);
  cellRotation[level].push_back(Mat3d::Identity());
  cellRebuilt[level].push_back(0);
  if (level == 0) elementOctreeCell.push_back({-1, -1});
  return index;
}

void CutSim::GrowFaceSlots(int level) {
  int oldSlots = faceSlotCount[level];
  int newSlots = 2 * oldSlots;
  std::vector<int32_t> grown(static_cast<size_t>(cellCount[level]) * 6 * newSlots, -1);
  for (size_t face = 0; face < static_cast<size_t>(cellCount[level]) * 6; ++face) {
    std::copy_n(faceNeighbours[level].begin() + face * oldSlots, oldSlots, grown.begin() + face * newSlots);
  }
  faceNeighbours[level].swap(grown);
  faceSlotCount[level] = newSlots;
}

void CutSim::AddFaceNeighbour(int level, int cell, int face, int neighbour) {
  int slots = faceSlotCount[level];
  int32_t& count = faceNeighbourCount[level][6 * cell + face];
  int32_t* list = &faceNeighbours[level][(6 * static_cast<size_t>(cell) + face) * slots];
  for (int k = 0; k < count; ++k) {
    if (list[k] == neighbour) return;
  }
  // slots grow on demand, so a face never loses a neighbour
  if (count == slots) {
    GrowFaceSlots(level);
    slots = faceSlotCount[level];
    list = &faceNeighbours[level][(6 * static_cast<size_t>(cell) + face) * slots];
  }
  list[count++] = neighbour;
}

void CutSim::ResetCellFaces(int level, int cell) {
  int slots = faceSlotCount[level];
  std::fill_n(faceNeighbourCount[level].begin() + 6 * static_cast<size_t>(cell), 6, 0);
  std::fill_n(faceNeighbours[level].begin() + 6 * static_cast<size_t>(cell) * slots, 6 * slots, -1);
}

void CutSim::CollectChangedOctreeCells() {
  std::vector<std::array<int32_t, 2>>& changed = changedOctreeCells;
  changed.clear();
  if (firstBuild) {
    for (int d = 0; d < static_cast<int>(octree.cells.size()); ++d) {
      for (int i = 0; i < static_cast<int>(octree.cells[d].size()); ++i) changed.push_back({d, i});
    }
    return;
  }
  changed.assign(octree.changedCells.begin(), octree.changedCells.end());
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
}

void CutSim::BuildLevel0Cells() {
  std::vector<std::vector<OctreeCell>>& cells = octree.cells;
  int depthCount = static_cast<int>(cells.size());
  cellRebuilt[0].assign(cellCount[0], 0);
  // elements of leaves that a cut refined are reused first
  std::vector<int32_t>& freeCells = scratchIndices;
  freeCells.clear();
  for (auto [d, i] : changedOctreeCells) {
    const OctreeCell& c = cells[d][i];
    if (!c.leaf && c.wasLeaf) freeCells.push_back(c.element);
  }
  size_t nextFree = 0;
  for (auto [d, i] : changedOctreeCells) {
    OctreeCell& c = cells[d][i];
    if (!c.leaf || c.wasLeaf) continue;
    bool reused = nextFree < freeCells.size();
    int index = reused ? freeCells[nextFree++] : AllocateCell(0);
    int depth = depthCount - 1 - d;
    cellDepth[0][index] = depth;
    cellPosition[0][index] = {c.x << depth, c.y << depth, c.z << depth};
    cellStiffnessScale[0][index] = 1.0;
    cellRotation[0][index] = Mat3d::Identity();
    NoteLevel0ParentReleased(index);
    cellParent[0][index] = -1;
    cellRebuilt[0][index] = 1;
    c.element = index;
    elementOctreeCell[index] = {d, i};
    if (reused) {
      ResetCellFaces(0, index);
      cellVertices[0][index].fill(-1);
      hangingCorners[0][index] = 0;
    }
  }
  for (auto [d, i] : changedOctreeCells) {
    const OctreeCell& c = cells[d][i];
    if (!c.leaf || c.adjacencyCurrent) continue;
    ResetCellFaces(0, c.element);
    NoteLevel0ParentReleased(c.element);
    cellParent[0][c.element] = -1;
  }
}

void CutSim::BuildLevel0Adjacency() {
  std::vector<std::vector<OctreeCell>>& cells = octree.cells;
  for (auto [d, i] : changedOctreeCells) {
    OctreeCell& c = cells[d][i];
    if (!c.leaf || c.adjacencyCurrent) continue;
    c.adjacencyCurrent = true;
    for (int face = 0; face < 6; ++face) {
      int slot = kFaceSlot[face];
      int n = c.neighbours[slot];
      if (n == -2 || !c.links[face]) continue;
      if (n == -1) {
        // the place is covered by a leaf one level coarser: our parent's neighbour
        if (d == 0) continue;
        int coarse = cells[d - 1][c.parent].neighbours[slot];
        if (coarse >= 0 && cells[d - 1][coarse].leaf) AddFaceNeighbour(0, c.element, face, cells[d - 1][coarse].element);
        continue;
      }
      const OctreeCell& other = cells[d][n];
      if (other.leaf) {
        AddFaceNeighbour(0, c.element, face, other.element);
        continue;
      }
      for (int octant : kChildrenTouchingFace[face]) {
        int child = other.children[octant];
        if (child >= 0 && cells[d + 1][child].leaf) AddFaceNeighbour(0, c.element, face, cells[d + 1][child].element);
      }
    }
  }
}

bool CutSim::ClosedBoxContains(int level, int cell, const Vec3i& position) const {
  int size = 1 << cellDepth[level][cell];
  const Vec3i& p = cellPosition[level][cell];
  for (int a = 0; a < 3; ++a) {
    int d = position[a] - p[a];
    if (d < 0 || d > size) return false;
  }
  return true;
}

namespace {

// Corner offsets of a position in a cell's box: 0 or 1 at a face of the
// box, -1 strictly between its faces; false when the closed box misses it.
bool BoxOffsets(const Vec3i& cellPosition, int depth, const Vec3i& position, int8_t offset[3]) {
  int size = 1 << depth;
  for (int a = 0; a < 3; ++a) {
    int d = position[a] - cellPosition[a];
    if (d < 0 || d > size) return false;
    offset[a] = static_cast<int8_t>(d == 0 ? 0 : (d == size ? 1 : -1));
  }
  return true;
}

}  // namespace

void CutSim::CollectCornerGroup(int level, int startCell, const Vec3i& position, CornerFlood& flood) {
  std::vector<GroupEntry>& floodResult = flood.result;
  std::vector<FloodStep>& floodStack = flood.stack;
  floodResult.clear();
  floodStack.clear();
  const int32_t* depth = cellDepth[level].data();
  const Vec3i* cellPositions = cellPosition[level].data();
  const int32_t* counts = faceNeighbourCount[level].data();
  const int32_t* lists = faceNeighbours[level].data();
  size_t slots = static_cast<size_t>(faceSlotCount[level]);
  GroupEntry first;
  first.cell = startCell;
  BoxOffsets(cellPositions[startCell], depth[startCell], position, first.offset);
  floodResult.push_back(first);
  floodStack.push_back({0, 0, 0});
  // A group holds the few cells around one point: a look through it costs
  // less than a mark per cell, which would be one more scattered read.
  auto inGroup = [&floodResult](int cell) {
    for (const GroupEntry& member : floodResult) {
      if (member.cell == cell) return true;
    }
    return false;
  };
  // depth-first search; each stack entry remembers the axis and the slot of
  // the face list it will look at next
  while (!floodStack.empty()) {
    FloodStep step = floodStack.back();
    const GroupEntry entry = floodResult[step.entry];
    bool pushed = false;
    for (; step.axis < 3 && !pushed; ++step.axis, step.slot = 0) {
      int offset = entry.offset[step.axis];
      if (offset < 0) continue;
      size_t face = 6 * static_cast<size_t>(entry.cell) + 2 * step.axis + offset;
      int count = counts[face];
      const int32_t* list = lists + face * slots;
      for (; step.slot < count; ++step.slot) {
        int n = list[step.slot];
        GroupEntry next;
        if (!BoxOffsets(cellPositions[n], depth[n], position, next.offset) || inGroup(n)) continue;
        next.cell = n;
        floodStack.back() = {step.entry, step.axis, step.slot + 1};
        floodResult.push_back(next);
        floodStack.push_back({static_cast<int32_t>(floodResult.size()) - 1, 0, 0});
        pushed = true;
        break;
      }
      if (pushed) break;
    }
    if (!pushed) floodStack.pop_back();
  }
}

bool CutSim::MarkOctreeCellVisited(int depth, int index) {
  uint32_t& stamp = octreeVisitStamp[depth][index];
  if (stamp == octreeVisit) return false;
  stamp = octreeVisit;
  return true;
}

void CutSim::StartOctreeVisit() {
  octreeVisitStamp.resize(octree.cells.size());
  for (size_t d = 0; d < octree.cells.size(); ++d) octreeVisitStamp[d].resize(octree.cells[d].size(), 0);
  if (++octreeVisit == 0) {
    // the stamps wrapped around: old marks could pass for this visit's
    for (std::vector<uint32_t>& stamps : octreeVisitStamp) std::fill(stamps.begin(), stamps.end(), 0);
    octreeVisit = 1;
  }
}

void CutSim::QueueOctreeCellForUnassign(int depth, int index) {
  // neighbourhoods of nearby cells overlap: every octree cell is walked once
  if (!MarkOctreeCellVisited(depth, index)) return;
  scratchOctreeQueue.push_back({depth, index});
}

void CutSim::AppendOctreeBoxes(const int32_t* level1Cells, int count) {
  const std::vector<std::vector<OctreeCell>>& cells = octree.cells;
  int depthCount = static_cast<int>(cells.size());
  int depth[kOctreeDescentBatch], index[kOctreeDescentBatch];
  Vec3i coordinates[kOctreeDescentBatch];
  int deepest = 0;
  for (int j = 0; j < count; ++j) {
    int c = level1Cells[j];
    int size = cellDepth[1][c];
    depth[j] = depthCount - 1 - size;
    coordinates[j] = {cellPosition[1][c].x >> size, cellPosition[1][c].y >> size, cellPosition[1][c].z >> size};
    index[j] = cells[0].empty() ? -1 : 0;
    deepest = std::max(deepest, depth[j]);
  }
  // the descents of a batch are independent: their reads of one depth are
  // in flight together instead of one after the other
  for (int d = 0; d < deepest; ++d) {
    for (int j = 0; j < count; ++j) {
      if (d >= depth[j] || index[j] < 0) continue;
      int shift = depth[j] - 1 - d;
      const Vec3i& p = coordinates[j];
      int octant = ((p.x >> shift) & 1) + 2 * ((p.y >> shift) & 1) + 4 * ((p.z >> shift) & 1);
      index[j] = std::max(cells[d][index[j]].children[octant], -1);
    }
  }
  for (int j = 0; j < count; ++j) {
    if (index[j] >= 0) scratchOctreeBoxes.push_back({depth[j], index[j]});
  }
}

void CutSim::FindRegroupedLevel1Boxes() {
  int depthCount = static_cast<int>(octree.cells.size());
  scratchOctreeBoxes.clear();
  int32_t batch[kOctreeDescentBatch];
  int count = 0;
  for (int c = 0; c < cellCount[1]; ++c) {
    if (!cellRebuilt[1][c] || cellDepth[1][c] > depthCount - 1) continue;
    batch[count++] = c;
    if (count == kOctreeDescentBatch) {
      AppendOctreeBoxes(batch, count);
      count = 0;
    }
  }
  AppendOctreeBoxes(batch, count);
}

void CutSim::QueueLevel1Neighbourhoods() {
  const std::vector<std::vector<OctreeCell>>& cells = octree.cells;
  // the octree cell of every regrouped cell first, so that the neighbour
  // lists of cells a few places on can be fetched while one is read
  FindRegroupedLevel1Boxes();
  const std::vector<std::array<int32_t, 2>>& boxes = scratchOctreeBoxes;
  for (size_t b = 0; b < boxes.size(); ++b) {
    if (b + kOctreeWalkPrefetchDistance < boxes.size()) {
      auto [d, i] = boxes[b + kOctreeWalkPrefetchDistance];
      const int32_t* neighbours = cells[d][i].neighbours;
      __builtin_prefetch(neighbours);
      __builtin_prefetch(neighbours + 26);
    }
    auto [od, index] = boxes[b];
    const OctreeCell& cell = cells[od][index];
    for (int slot = 0; slot < 27; ++slot) {
      int n = cell.neighbours[slot];
      if (n >= 0) {
        QueueOctreeCellForUnassign(od, n);
      } else if (n == -1 && od > 0) {
        // covered by a coarser leaf: find it through the parent's neighbours
        Vec3i coordinates = {cell.x, cell.y, cell.z};
        Vec3i offset = {slot % 3 - 1, (slot % 9) / 3 - 1, slot / 9 - 1};
        Vec3i target = coordinates + offset;
        Vec3i parentOffset = {(target.x >> 1) - (coordinates.x >> 1), (target.y >> 1) - (coordinates.y >> 1),
                              (target.z >> 1) - (coordinates.z >> 1)};
        int parentSlot = (parentOffset.x + 1) + 3 * (parentOffset.y + 1) + 9 * (parentOffset.z + 1);
        int coarse = cells[od - 1][cell.parent].neighbours[parentSlot];
        if (coarse >= 0) QueueOctreeCellForUnassign(od - 1, coarse);
      }
    }
  }
}

void CutSim::UnassignLevel1Neighbourhood() {
  const std::vector<std::vector<OctreeCell>>& cells = octree.cells;
  StartOctreeVisit();
  std::vector<std::array<int32_t, 2>>& queue = scratchOctreeQueue;
  queue.clear();
  QueueLevel1Neighbourhoods();
  // Breadth first over the queued subtrees; which cells are walked does not
  // depend on the order. The octree cells lie 1.6 KB apart, beyond the
  // hardware's reach: the line with a cell's leaf flag and element
  // is asked for a few queue entries before the cell is read (most cells
  // are leaves, which need only that line).
  for (size_t n = 0; n < queue.size(); ++n) {
    if (n + kOctreeWalkPrefetchDistance < queue.size()) {
      auto [d, i] = queue[n + kOctreeWalkPrefetchDistance];
      __builtin_prefetch(&cells[d][i].element);
    }
    auto [d, i] = queue[n];
    const OctreeCell& c = cells[d][i];
    if (c.leaf) {
      int coarse = cellParent[0][c.element];
      if (coarse >= 0) {
        cellVertices[1][coarse].fill(-1);
        hangingCorners[1][coarse] = 0;
      }
      continue;
    }
    for (int child : c.children) {
      if (child >= 0) QueueOctreeCellForUnassign(d + 1, child);
    }
  }
}

void CutSim::StartVertexNumbering(int level, CornerFlood& flood) {
  bool keepVertices = level <= 1;
  flood.freeVertices.clear();
  flood.nextFreeVertex = 0;
  if (!keepVertices) {
    for (auto& corners : cellVertices[level]) corners.fill(-1);
    std::fill(hangingCorners[level].begin(), hangingCorners[level].end(), 0);
    vertexCount[level] = 0;
    vertexPosition[level].clear();
    vertexFixed[level].clear();
    vertexForce[level].clear();
    return;
  }
  // every cell of a level-0 build has all its corners assigned, so the
  // unassigned ones are those of the cells reset here (new cells included)
  flood.unassignedCells.clear();
  flood.unassignedCellsKnown = level == 0 && !firstBuild;
  if (level == 0) {
    for (auto [d, i] : changedOctreeCells) {
      OctreeCell& c = octree.cells[d][i];
      if (!c.leaf || c.cornerVerticesCurrent) continue;
      cellVertices[0][c.element].fill(-1);
      hangingCorners[0][c.element] = 0;
      c.cornerVerticesCurrent = true;
      if (flood.unassignedCellsKnown) flood.unassignedCells.push_back(c.element);
    }
    // in cell order, as a pass over all cells would find them
    std::sort(flood.unassignedCells.begin(), flood.unassignedCells.end());
  } else if (!firstBuild) {
    // (on the first build every level-1 corner is still unassigned)
    UnassignLevel1Neighbourhood();
  }
  // vertices no longer used by a regular corner are renumbered first
  int count = vertexCount[level];
  std::vector<uint8_t>& referenced = flood.referenced;
  // one byte past the vertices takes the marks of corners that name none,
  // so that the pass has no branch to mispredict
  referenced.assign(static_cast<size_t>(count) + 1, 0);
  uint8_t* marks = referenced.data();
  const std::array<int32_t, 8>* corners = cellVertices[level].data();
  const uint8_t* hanging = hangingCorners[level].data();
  for (int c = 0; c < cellCount[level]; ++c) {
    for (int k = 0; k < 8; ++k) {
      int v = corners[c][k];
      bool regular = static_cast<unsigned>(v) < static_cast<unsigned>(count) && !((hanging[c] >> k) & 1);
      marks[regular ? v : count] = 1;
    }
  }
  for (int v = 0; v < count; ++v) {
    if (!marks[v]) flood.freeVertices.push_back(v);
  }
}

int CutSim::TakeVertexIndex(int level, CornerFlood& flood) {
  if (flood.nextFreeVertex < flood.freeVertices.size()) return flood.freeVertices[flood.nextFreeVertex++];
  return vertexCount[level]++;
}

void CutSim::SetVertexSlot(int level, int vertex, const Vec3i& position, bool fixed, const Vec3d& force) {
  if (vertex == static_cast<int>(vertexPosition[level].size())) {
    vertexPosition[level].push_back(position);
    vertexFixed[level].push_back(fixed ? 1 : 0);
    vertexForce[level].push_back(force);
    return;
  }
  vertexPosition[level][vertex] = position;
  vertexFixed[level][vertex] = fixed ? 1 : 0;
  vertexForce[level][vertex] = force;
}

void CutSim::AssignCornerGroup(int level, const Vec3i& position, CornerFlood& flood) {
  const std::vector<GroupEntry>& floodResult = flood.result;
  int lastHanging = -1;
  for (int n = 0; n < static_cast<int>(floodResult.size()); ++n) {
    if (!OffsetsValid(floodResult[n].offset)) lastHanging = n;
  }
  if (lastHanging >= 0) {
    // the position lies inside an edge or face of a larger cell: no vertex
    int host = floodResult[lastHanging].cell;
    for (const GroupEntry& entry : floodResult) {
      if (!OffsetsValid(entry.offset)) continue;
      int corner = CornerOfOffsets(entry.offset);
      hangingCorners[level][entry.cell] |= static_cast<uint8_t>(1 << corner);
      cellVertices[level][entry.cell][corner] = host;
    }
    return;
  }
  int vertex = -1;
  if (level <= 1) {
    for (const GroupEntry& entry : floodResult) {
      int corner = CornerOfOffsets(entry.offset);
      int v = cellVertices[level][entry.cell][corner];
      if (v >= 0 && !((hangingCorners[level][entry.cell] >> corner) & 1)) vertex = v;
    }
  }
  bool existing = vertex >= 0;
  if (!existing) vertex = TakeVertexIndex(level, flood);
  for (const GroupEntry& entry : floodResult) {
    int corner = CornerOfOffsets(entry.offset);
    cellVertices[level][entry.cell][corner] = vertex;
    hangingCorners[level][entry.cell] &= static_cast<uint8_t>(~(1 << corner));
  }
  if (existing) return;
  bool fixed = false;
  Vec3d force;
  if (level == 0) {
    // a new level-0 vertex takes the constraint stored at its octree corner
    const GroupEntry& first = floodResult.front();
    auto [depth, index] = elementOctreeCell[first.cell];
    const OctreeCell& leaf = octree.cells[depth][index];
    int corner = CornerOfOffsets(first.offset);
    fixed = leaf.cornerFixed[corner];
    force = leaf.cornerForces[corner];
  }
  SetVertexSlot(level, vertex, position, fixed, force);
}

void CutSim::BuildVertices(int level, CornerFlood& flood) {
  StartVertexNumbering(level, flood);
  GroupUnassignedCorners(level, flood);
  FinishVertexNumbering(level, flood);
}

void CutSim::GroupUnassignedCorners(int level, CornerFlood& flood) {
  auto groupCorners = [this, level, &flood](int c) {
    for (int k = 0; k < 8; ++k) {
      if (cellVertices[level][c][k] != -1) continue;
      Vec3i position = CornerPosition(level, c, k);
      CollectCornerGroup(level, c, position, flood);
      AssignCornerGroup(level, position, flood);
    }
  };
  if (!flood.unassignedCellsKnown) {
    for (int c = 0; c < cellCount[level]; ++c) groupCorners(c);
    return;
  }
  assert(UnassignedCornersOnlyIn(level, flood.unassignedCells));
  for (int c : flood.unassignedCells) groupCorners(c);
}

bool CutSim::UnassignedCornersOnlyIn(int level, const std::vector<int32_t>& cells) const {
  std::vector<uint8_t> listed(cellCount[level], 0);
  for (int c : cells) listed[c] = 1;
  for (int c = 0; c < cellCount[level]; ++c) {
    if (listed[c]) continue;
    for (int32_t v : cellVertices[level][c]) {
      if (v == -1) return false;
    }
  }
  return true;
}

void CutSim::FinishVertexNumbering(int level, const CornerFlood& flood) {
  // free indices left over belong to no corner: they carry no constraint
  for (size_t n = flood.nextFreeVertex; n < flood.freeVertices.size(); ++n) {
    vertexFixed[level][flood.freeVertices[n]] = 0;
    vertexForce[level][flood.freeVertices[n]] = Vec3d();
  }
  int count = vertexCount[level];
  vertexPosition[level].resize(count);
  vertexFixed[level].resize(count, 0);
  vertexForce[level].resize(count);
  // an entry past the vertices takes the writes of hanging and unassigned
  // corners, so that the pass has no branch to mispredict
  vertexCoarseCell[level].assign(static_cast<size_t>(count) + 1, -1);
  int32_t* coarseCell = vertexCoarseCell[level].data();
  const std::array<int32_t, 8>* corners = cellVertices[level].data();
  const uint8_t* hanging = hangingCorners[level].data();
  const int32_t* parent = cellParent[level].data();
  for (int c = 0; c < cellCount[level]; ++c) {
    for (int k = 0; k < 8; ++k) {
      int v = corners[c][k];
      bool regular = static_cast<unsigned>(v) < static_cast<unsigned>(count) && !((hanging[c] >> k) & 1);
      coarseCell[regular ? v : count] = parent[c];
    }
  }
  vertexCoarseCell[level].pop_back();
  if (level == 0 && firstBuild) {
    vertexLookup.clear();
    for (int v = 0; v < count; ++v) {
      const Vec3i& p = vertexPosition[0][v];
      vertexLookup.emplace(std::array<int32_t, 3>{p.x, p.y, p.z}, v);
    }
  }
}

void CutSim::MarkOctreeLeavesBuilt() {
  // cells off the list kept their leaf state since the last build
  for (auto [d, i] : changedOctreeCells) {
    OctreeCell& c = octree.cells[d][i];
    c.wasLeaf = c.leaf;
  }
  octree.changedCells.clear();
}

int CutSim::RenderIndexOfVertex(int vertex) {
  int& index = renderVertexIndex[vertex];
  if (index == -1) {
    index = static_cast<int>(renderVertices.size());
    renderVertices.push_back(vertex);
  }
  return index;
}

void CutSim::BuildSurfaceVertices() {
  renderVertexIndex.assign(vertexCount[0], -1);
  renderVertices.clear();
  for (int c = 0; c < cellCount[0]; ++c) {
    for (int face = 0; face < 6; ++face) {
      if (faceNeighbourCount[0][6 * c + face] != 0) continue;
      bool hanging = false;
      for (int corner : kFaceCorners[face]) hanging |= ((hangingCorners[0][c] >> corner) & 1) != 0;
      if (hanging) continue;
      for (int corner : kFaceCorners[face]) RenderIndexOfVertex(cellVertices[0][c][corner]);
    }
  }
}

void CutSim::SizeSolverRecords() {
  for (int level = 0; level < numLevels; ++level) {
    // a long cut adds a tenth of the vertices: room for several such cuts
    // saves moving (and faulting in) the whole record array at every cut
    size_t count = static_cast<size_t>(vertexCount[level]);
    if (levelVertices[level].capacity() < count) levelVertices[level].reserve(count + count / 2);
    if (vertexHistory[level].capacity() < count) vertexHistory[level].reserve(count + count / 2);
    if (vertexX[level].capacity() < count) vertexX[level].reserve(count + count / 2);
    if (vertexPreviousX[level].capacity() < count) vertexPreviousX[level].reserve(count + count / 2);
    // the records of levels below the simulation level are never assembled
    // and stay as they are; the positions of every level start afresh
    levelVertices[level].resize(count);
    vertexHistory[level].resize(count);
    vertexX[level].assign(count, Vec3d());
    vertexPreviousX[level].assign(count, Vec3d());
  }
}

void CutSim::BuildEmbeddingMap() {
  int u = numEmbeddedLevels;
  embeddingMap.assign(std::max(u, 1), {});
  if (u == 0) {
    embeddingMap[0].resize(cellCount[0]);
    for (int c = 0; c < cellCount[0]; ++c) embeddingMap[0][c] = c;
    return;
  }
  embeddingMap[u - 1] = cellParent[u - 1];
  for (int level = u - 2; level >= 0; --level) {
    embeddingMap[level].resize(cellCount[level]);
    for (int c = 0; c < cellCount[level]; ++c) embeddingMap[level][c] = embeddingMap[level + 1][cellParent[level][c]];
  }
}

int CutSim::ElementOfLevel0Cell(int cell) const { return embeddingMap[0][cell]; }

void CutSim::SetRestPositions() {
  for (int level = 0; level < numLevels; ++level) {
    for (int v = 0; v < vertexCount[level]; ++v) {
      Vec3d rest = RestPosition(level, v);
      vertexX[level][v] = rest;
      vertexPreviousX[level][v] = rest;
    }
  }
}

void CutSim::RestorePositionsFromOctree() {
  int u = numEmbeddedLevels;
  // one representative leaf per element; the last in octree order wins.
  // Every leaf is the octree cell of exactly one level-0 cell, so the leaves
  // are found from the level-0 cells without a pass over the whole tree.
  std::vector<std::array<int32_t, 2>>& representative = scratchRepresentative;
  representative.assign(cellCount[u], {-1, -1});
  const std::vector<std::vector<OctreeCell>>& cells = octree.cells;
  for (int c = 0; c < cellCount[0]; ++c) {
    std::array<int32_t, 2>& leaf = representative[ElementOfLevel0Cell(c)];
    leaf = std::max(leaf, elementOctreeCell[c]);
  }
  for (int e = 0; e < cellCount[u]; ++e) {
    // the saved corners are six lines of a leaf 1.6 KB from the next one:
    // they are asked for a few elements before they are read
    if (e + kSavedCornerPrefetchDistance < cellCount[u]) {
      auto [d, i] = representative[e + kSavedCornerPrefetchDistance];
      if (d >= 0) {
        const char* saved = reinterpret_cast<const char*>(cells[d][i].savedPreviousCorners);
        for (int line = 0; line < 6; ++line) __builtin_prefetch(saved + 64 * line);
      }
    }
    if (representative[e][0] < 0) continue;
    const OctreeCell& leaf = cells[representative[e][0]][representative[e][1]];
    for (int k = 0; k < 8; ++k) {
      if ((hangingCorners[u][e] >> k) & 1) continue;
      int v = cellVertices[u][e][k];
      vertexX[u][v] = leaf.savedCorners[k];
      vertexPreviousX[u][v] = leaf.savedPreviousCorners[k];
    }
  }
}

void CutSim::SizeElementMatrices() {
  int u = numEmbeddedLevels;
  elementMatrices.resize(u + 1);
  for (int level = 0; level <= u; ++level) {
    if (StoresElementMatrices(level)) {
      elementMatrices[level].resize(cellCount[level], level == 0 ? voxelStiffness : ElementMatrix());
    } else {
      std::vector<ElementMatrix>().swap(elementMatrices[level]);
    }
  }
}

void CutSim::ComputeElementCorners() {
  int u = numEmbeddedLevels;
  elementCorners.resize(cellCount[u]);
  const std::vector<Vec3d>& x = vertexX[u];
#pragma omp parallel for schedule(static) if (cellCount[u] >= kParallelElementMinimum)
  for (int e = 0; e < cellCount[u]; ++e) {
    CornerStencil stencil;
    for (int k = 0; k < 8; ++k) {
      CornerRepresentation(u, e, k, stencil);
      Vec3d p;
      for (int n = 0; n < stencil.count; ++n) p += x[stencil.vertex[n]] * stencil.coefficient[n];
      elementCorners[e][k] = Vec3f(p);
    }
  }
}

void CutSim::ComputeBoundsAndOccupancy() {
  int u = numEmbeddedLevels;
  double big = std::numeric_limits<double>::max();
  embeddedBounds.assign(cellCount[u], {Vec3d(big, big, big), Vec3d(-big, -big, -big)});
  occupancyWords.assign(static_cast<size_t>(cellCount[u]) * occupancyWordCount, 0);
  // one pass over the level-0 cells for both: they read the same arrays
  for (int c = 0; c < cellCount[0]; ++c) {
    int e = ElementOfLevel0Cell(c);
    int size = 1 << cellDepth[0][c];
    const Vec3i& p = cellPosition[0][c];
    std::array<Vec3d, 2>& bounds = embeddedBounds[e];
    for (int a = 0; a < 3; ++a) {
      bounds[0][a] = std::min(bounds[0][a], static_cast<double>(p[a]));
      bounds[1][a] = std::max(bounds[1][a], static_cast<double>(p[a] + size));
    }
    // elements taken over from a finer level are larger than 2^u: no bits
    if (cellDepth[u][e] == u) MarkOccupiedVoxels(e, p - cellPosition[u][e], size);
  }
  for (int e = 0; e < cellCount[u]; ++e) {
    double size = static_cast<double>(1 << cellDepth[u][e]);
    for (int a = 0; a < 3; ++a) {
      for (int m = 0; m < 2; ++m) embeddedBounds[e][m][a] = (embeddedBounds[e][m][a] - cellPosition[u][e][a]) / size;
    }
  }
}

void CutSim::MarkOccupiedVoxels(int element, const Vec3i& offset, int size) {
  int wordsPerAxis = (1 << numEmbeddedLevels) / 4;
  uint64_t* words = occupancyWords.data() + static_cast<size_t>(element) * occupancyWordCount;
  for (int z = offset.z; z < offset.z + size; ++z) {
    for (int y = offset.y; y < offset.y + size; ++y) {
      for (int x = offset.x; x < offset.x + size; ++x) {
        int word = x / 4 + wordsPerAxis * (y / 4 + wordsPerAxis * (z / 4));
        int bit = x % 4 + 4 * (y % 4) + 16 * (z % 4);
        words[word] |= uint64_t{1} << bit;
      }
    }
  }
}

void CutSim::ClearContacts() {
  elementHash.clear();
  contactStiffness.clear();
  contactForce.clear();
  contactFlag.clear();
  pointHashKey.clear();
}
