/*
 * Checks a built CutSim hierarchy for internal consistency and returns a description of the first
 * broken rule, or an empty string when every check passes. ValidateHierarchy drives a Checker that
 * only reads the simulation. It first compares octree leaves against level-0 cells. Then, for each
 * level, it checks array sizes, parent links, face-neighbour lists, corner vertices and
 * prolongation stencils, and last the embedding of level-0 cells in the simulation level. Each
 * check returns false through Fail, which keeps only the first message, and the && chains stop at
 * the first false, so one problem is reported.
 */
#include "cutsim/hierarchy_validation.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "cutsim/cut_sim.h"
#include "geometry/octree.h"

namespace {

class Checker {
 public:
  explicit Checker(const CutSim& sim) : sim_(sim) {}

  // Streams all parts into one message, e.g. Fail("level ", 2, " cell ", 7) gives "level 2 cell
  // 7". Once a message is stored, later failures keep it and just return false, so any check can
  // end with return Fail(...).
  template <typename... Parts>
  bool Fail(const Parts&... parts) {
    if (!problem_.empty()) return false;
    std::ostringstream text;
    (text << ... << parts);
    problem_ = text.str();
    return false;
  }
  const std::string& Problem() const { return problem_; }

  bool CheckSizes(int level) {
    // Each per-cell array has one entry per cell, the face counts six per cell, and the face lists
    // six times faceSlotCount per cell: 10 cells with 4 slots need 60 counts and 240 list entries.
    size_t cells = sim_.cellCount[level], vertices = sim_.vertexCount[level];
    if (sim_.cellDepth[level].size() != cells || sim_.cellPosition[level].size() != cells ||
        sim_.cellParent[level].size() != cells || sim_.cellVertices[level].size() != cells ||
        sim_.hangingCorners[level].size() != cells || sim_.faceNeighbourCount[level].size() != 6 * cells ||
        sim_.faceNeighbours[level].size() != 6 * cells * sim_.faceSlotCount[level] ||
        sim_.cellRotation[level].size() != cells || sim_.cellStiffnessScale[level].size() != cells) {
      return Fail("level ", level, ": cell arrays differ from cellCount ", cells);
    }
    if (sim_.vertexPosition[level].size() != vertices || sim_.vertexFixed[level].size() != vertices ||
        sim_.vertexForce[level].size() != vertices || sim_.vertexCoarseCell[level].size() != vertices ||
        sim_.levelVertices[level].size() != vertices || sim_.vertexHistory[level].size() != vertices ||
        sim_.vertexX[level].size() != vertices || sim_.vertexPreviousX[level].size() != vertices) {
      return Fail("level ", level, ": vertex arrays differ from vertexCount ", vertices);
    }
    return true;
  }

  bool CheckLeaves() {
    const Octree& octree = sim_.octree;
    // uses[e] counts how many leaves name level-0 cell e; after the scan every cell must have
    // exactly one.
    std::vector<int> uses(sim_.cellCount[0], 0);
    int depthCount = static_cast<int>(octree.cells.size());
    for (int d = 0; d < depthCount; ++d) {
      for (int i = 0; i < static_cast<int>(octree.cells[d].size()); ++i) {
        const OctreeCell& c = octree.cells[d][i];
        if (!c.leaf) continue;
        // A leaf not flagged wasLeaf was never taken into the model, and a leaf with stale
        // adjacency or corner flags changed after the build.
        if (!c.wasLeaf) return Fail("octree leaf (", d, ", ", i, ") is not in the model");
        // a build clears the octree's list and takes every listed leaf
        if (!c.adjacencyCurrent || !c.cornerVerticesCurrent) {
          return Fail("octree leaf (", d, ", ", i, ") changed without being listed for the build");
        }
        int e = c.element;
        if (e < 0 || e >= sim_.cellCount[0]) return Fail("octree leaf (", d, ", ", i, ") has element ", e);
        ++uses[e];
        // Octree rows run from coarse to fine, so row d has depth depthCount-1-d and its
        // coordinates scale by 2^depth: with four rows, a leaf in row 1 at x = 3 has depth 2 and
        // level-0 position 12.
        int depth = depthCount - 1 - d;
        Vec3i p = {c.x << depth, c.y << depth, c.z << depth};
        if (sim_.cellDepth[0][e] != depth || sim_.cellPosition[0][e] != p) {
          return Fail("level-0 cell ", e, " does not match its octree leaf (", d, ", ", i, ")");
        }
        if (sim_.elementOctreeCell[e][0] != d || sim_.elementOctreeCell[e][1] != i) {
          return Fail("elementOctreeCell of ", e, " does not name its leaf");
        }
      }
    }
    for (int e = 0; e < sim_.cellCount[0]; ++e) {
      if (uses[e] != 1) return Fail("level-0 cell ", e, " belongs to ", uses[e], " octree leaves");
    }
    // Even with every leaf matching, a nonempty changed list means cells were edited after the
    // last build.
    if (!octree.changedCells.empty()) return Fail("the octree lists ", octree.changedCells.size(), " cells changed since the build");
    return true;
  }

  // Containment of axis-aligned cubes with edge 2^depth, shared boundaries allowed: a cell at 4 of
  // depth 1 (edge 2) fits an outer cell at 0 of depth 3, because 4 >= 0 and 6 <= 8.
  bool BoxInside(int level, int cell, int outerLevel, int outer) {
    int size = 1 << sim_.cellDepth[level][cell], outerSize = 1 << sim_.cellDepth[outerLevel][outer];
    const Vec3i& p = sim_.cellPosition[level][cell];
    const Vec3i& q = sim_.cellPosition[outerLevel][outer];
    for (int a = 0; a < 3; ++a) {
      if (p[a] < q[a] || p[a] + size > q[a] + outerSize) return false;
    }
    return true;
  }

  bool CheckParents(int level) {
    // Coarsest cells must have parent -1. On other levels each cell needs an in-range parent that
    // encloses it, and every coarser cell needs at least one child.
    bool coarsest = level == sim_.numLevels - 1;
    std::vector<int> children(coarsest ? 0 : sim_.cellCount[level + 1], 0);
    for (int c = 0; c < sim_.cellCount[level]; ++c) {
      int parent = sim_.cellParent[level][c];
      if (coarsest) {
        if (parent != -1) return Fail("coarsest cell ", c, " has parent ", parent);
        continue;
      }
      if (parent < 0 || parent >= sim_.cellCount[level + 1]) return Fail("level ", level, " cell ", c, " has parent ", parent);
      if (!BoxInside(level, c, level + 1, parent)) return Fail("level ", level, " cell ", c, " lies outside its parent");
      // A parent is one depth above its level unless the child is already larger: a level-0 cell
      // of depth 0 needs a level-1 parent of depth 1, while one of depth 3 needs depth 3, matching
      // how BuildCoarseCells copies large cells up unchanged.
      int expected = std::max(level + 1, sim_.cellDepth[level][c]);
      if (sim_.cellDepth[level + 1][parent] != expected) return Fail("level ", level + 1, " cell ", parent, " has depth ", sim_.cellDepth[level + 1][parent]);
      ++children[parent];
    }
    for (size_t p = 0; p < children.size(); ++p) {
      if (children[p] == 0) return Fail("level ", level + 1, " cell ", p, " has no children");
    }
    return true;
  }

  // Faces are numbered 2*axis + side, side 1 being the upper face. The neighbour's opposite face
  // must lie on the same plane, and the two squares must overlap with positive area in both other
  // axes, so cells meeting only along an edge do not count. Example: a cell at x = 0 of edge 2
  // touches, through face 1, a cell whose x is 2.
  bool FacesTouch(int level, int cell, int face, int other) {
    int axis = face / 2;
    int size = 1 << sim_.cellDepth[level][cell], otherSize = 1 << sim_.cellDepth[level][other];
    const Vec3i& p = sim_.cellPosition[level][cell];
    const Vec3i& q = sim_.cellPosition[level][other];
    int plane = (face & 1) ? p[axis] + size : p[axis];
    int otherPlane = (face & 1) ? q[axis] : q[axis] + otherSize;
    if (plane != otherPlane) return false;
    for (int a = 0; a < 3; ++a) {
      if (a == axis) continue;
      if (std::min(p[a] + size, q[a] + otherSize) <= std::max(p[a], q[a])) return false;
    }
    return true;
  }

  bool CheckAdjacency(int level) {
    int slots = sim_.faceSlotCount[level];
    for (int c = 0; c < sim_.cellCount[level]; ++c) {
      for (int face = 0; face < 6; ++face) {
        // Only the first count slots of a face hold neighbours and the rest must stay -1. Listed
        // cells must be in range, touch the face and appear once.
        int count = sim_.faceNeighbourCount[level][6 * c + face];
        if (count < 0 || count > slots) return Fail("level ", level, " cell ", c, " face ", face, " count ", count);
        const int32_t* list = &sim_.faceNeighbours[level][(6 * static_cast<size_t>(c) + face) * slots];
        for (int k = 0; k < slots; ++k) {
          int n = list[k];
          if (k >= count) {
            if (n != -1) return Fail("level ", level, " cell ", c, " face ", face, " unused slot holds ", n);
            continue;
          }
          if (n < 0 || n >= sim_.cellCount[level]) return Fail("level ", level, " cell ", c, " face ", face, " names ", n);
          if (!FacesTouch(level, c, face, n)) {
            return Fail("level ", level, " cell ", c, " face ", face, ": neighbour ", n, " does not touch it");
          }
          for (int m = 0; m < k; ++m) {
            if (list[m] == n) return Fail("level ", level, " cell ", c, " face ", face, " lists ", n, " twice");
          }
        }
      }
    }
    return true;
  }

  bool CheckCorners(int level, bool allowUnused) {
    std::vector<int> uses(sim_.vertexCount[level], 0);
    for (int c = 0; c < sim_.cellCount[level]; ++c) {
      for (int k = 0; k < 8; ++k) {
        int entry = sim_.cellVertices[level][c][k];
        Vec3i corner = sim_.CornerPosition(level, c, k);
        // A set bit k in hangingCorners marks corner k as hanging. Its entry is then a same-level
        // cell index, the larger host the corner lies on, not a vertex index.
        if ((sim_.hangingCorners[level][c] >> k) & 1) {
          if (entry < 0 || entry >= sim_.cellCount[level]) return Fail("level ", level, " cell ", c, " corner ", k, " hangs on ", entry);
          int hostDepth = sim_.cellDepth[level][entry];
          if (hostDepth <= sim_.cellDepth[level][c]) return Fail("level ", level, " cell ", c, " corner ", k, " hangs on a cell no larger");
          int sum = 0, largest = 0;
          for (int j = 0; j < 8; ++j) {
            int w = HangingWeight(sim_.CornerPosition(level, entry, j), corner, hostDepth);
            sum += w;
            largest = std::max(largest, w);
          }
          // The host's eight HangingWeight values must add up to 8 and no single one may take all
          // 8. The message reads this as the corner lying inside an edge or face of the host
          // rather than on a host corner.
          if (sum != 8 || largest == 8) return Fail("level ", level, " cell ", c, " corner ", k, " is not inside an edge or face of its host");
          continue;
        }
        if (entry < 0 || entry >= sim_.vertexCount[level]) return Fail("level ", level, " cell ", c, " corner ", k, " has vertex ", entry);
        if (sim_.vertexPosition[level][entry] != corner) return Fail("level ", level, " vertex ", entry, " is not at corner ", k, " of cell ", c);
        ++uses[entry];
      }
    }
    for (int v = 0; v < sim_.vertexCount[level]; ++v) {
      // Unused vertices fail unless allowUnused; when allowed they are skipped, so their coarse
      // cell is never checked.
      if (uses[v] == 0 && !allowUnused) return Fail("level ", level, " vertex ", v, " belongs to no corner");
      int coarse = sim_.vertexCoarseCell[level][v];
      if (uses[v] == 0) continue;
      // A used vertex on the coarsest level must have coarse cell -1. Elsewhere it needs an
      // in-range cell on the next level whose closed box holds its position.
      if (level == sim_.numLevels - 1) {
        if (coarse != -1) return Fail("coarsest vertex ", v, " has a coarse cell");
        continue;
      }
      if (coarse < 0 || coarse >= sim_.cellCount[level + 1]) return Fail("level ", level, " vertex ", v, " has coarse cell ", coarse);
      if (!sim_.ClosedBoxContains(level + 1, coarse, sim_.vertexPosition[level][v])) {
        return Fail("level ", level, " vertex ", v, " lies outside its coarse cell");
      }
    }
    return true;
  }

  bool CheckStencils(int level) {
    // The coarsest level has no stencils. Weights are in eighths from 0 to 8, and only entries
    // with a nonzero weight must name a coarse vertex.
    if (level == sim_.numLevels - 1) return true;
    if (sim_.prolongationVertices[level].size() != static_cast<size_t>(sim_.vertexCount[level]) ||
        sim_.prolongationWeights[level].size() != static_cast<size_t>(sim_.vertexCount[level])) {
      return Fail("level ", level, ": stencil arrays differ from vertexCount");
    }
    for (int v = 0; v < sim_.vertexCount[level]; ++v) {
      int sum = 0;
      for (int k = 0; k < 8; ++k) {
        int w = sim_.prolongationWeights[level][v][k];
        if (w < 0 || w > 8) return Fail("level ", level, " vertex ", v, " has stencil weight ", w);
        sum += w;
        int coarse = sim_.prolongationVertices[level][v][k];
        if (w != 0 && (coarse < 0 || coarse >= sim_.vertexCount[level + 1])) {
          return Fail("level ", level, " vertex ", v, " stencil names ", coarse);
        }
      }
      bool hasCoarse = sim_.vertexCoarseCell[level][v] >= 0;
      // A vertex with a coarse cell interpolates fully, with weights summing to 8, e.g. 4 and 4
      // for a vertex halfway along a coarse edge; one without a coarse cell must have all weights
      // zero.
      if (sum != (hasCoarse ? 8 : 0)) return Fail("level ", level, " vertex ", v, " stencil weights sum to ", sum);
    }
    return true;
  }

  bool CheckEmbedding() {
    // Level-0 cells map into level numEmbeddedLevels. The stored entry must be in range, equal
    // SimulationElementOf, and enclose the cell.
    int u = sim_.numEmbeddedLevels;
    for (int c = 0; c < sim_.cellCount[0]; ++c) {
      int e = sim_.embeddingMap[0][c];
      if (e < 0 || e >= sim_.cellCount[u]) return Fail("level-0 cell ", c, " embeds in ", e);
      if (e != sim_.SimulationElementOf(c)) return Fail("level-0 cell ", c, " embedding differs from its parents");
      if (!BoxInside(0, c, u, e)) return Fail("level-0 cell ", c, " lies outside its element ", e);
    }
    return true;
  }

 private:
  const CutSim& sim_;
  std::string problem_;
};

}  // namespace

std::string ValidateHierarchy(const CutSim& sim, bool allowUnusedVertices) {
  // An unbuilt simulation is reported at once, without running any check.
  if (!sim.Built()) return "the hierarchy is not built";
  Checker checker(sim);
  bool ok = checker.CheckLeaves();
  // The level loop stops at the first failing check, and ok also gates the embedding check below.
  for (int level = 0; ok && level < sim.numLevels; ++level) {
    ok = checker.CheckSizes(level) && checker.CheckParents(level) && checker.CheckAdjacency(level) &&
         checker.CheckCorners(level, allowUnusedVertices) && checker.CheckStencils(level);
  }
  ok = ok && checker.CheckEmbedding();
  // Stencils that had to be rounded count as a problem only after every structural check passed.
  // Fail's return value is unused here because Problem() carries the result.
  if (ok && sim.inexactStencilCount != 0) checker.Fail(sim.inexactStencilCount, " stencils did not fit eight entries");
  return checker.Problem();
}
