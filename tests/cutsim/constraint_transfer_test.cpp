/*
 * Tests how constraints and positions pass between the levels of a CutSim body and its octree.
 * Fixations and forces go from level 0 to coarser levels through PropagateConstraints.
 * Simulation-level positions reach the octree's leaf corners through
 * CopyVertexPositionsIntoOctree. The packed level-0 corner stencils must come out the same on one
 * or two threads, and StoreCornerPositionsInOctree saves each leaf's element corners. Each test
 * builds a box or sphere body, writes inputs into the sim's per-level arrays, runs one stage and
 * checks the result against stencils, vertex arrays or the affine field below.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <omp.h>

#include "support/cutsim_body.h"

namespace {

// Sets only the two level counts; every other option keeps its default.
BodyOptions Levels(int numLevels, int numEmbeddedLevels) {
  BodyOptions options;
  options.numLevels = numLevels;
  options.numEmbeddedLevels = numEmbeddedLevels;
  return options;
}

// Linear search over one level's vertices; returns -1 when no vertex sits at that integer
// position, which the callers assert against.
int VertexAt(const CutSim& sim, int level, const Vec3i& p) {
  for (int v = 0; v < sim.vertexCount[level]; ++v) {
    if (sim.vertexPosition[level][v] == p) return v;
  }
  return -1;
}

// An affine map with distinct coefficients: a test field for transfers.
Vec3d Affine(const Vec3d& p) {
  // Each component is affine in p, so trilinear interpolation of its corner values reproduces its
  // value at any interior point up to rounding. That is why interpolated leaf corners can be
  // compared to it at 1e-12.
  return {0.1 + 1.1 * p.x - 0.2 * p.y + 0.05 * p.z, -0.3 + 0.1 * p.x + 0.9 * p.y + 0.2 * p.z,
          0.2 - 0.15 * p.x + 0.05 * p.y + 1.2 * p.z};
}

// Checks each component separately; the label tells which quantity failed.
void ExpectNear(const Vec3d& a, const Vec3d& b, double tolerance, const char* what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// Fixations reach every coarse vertex whose support holds a fixed vertex;
// forces are restricted with the transposed interpolation.
TEST(PropagateConstraints, FixationsAndForcesFollowTheStencils) {
  // Example: the fine vertex (1,0,0) lies midway on the coarse edge from (0,0,0) to (2,0,0), so
  // both ends get fixed. The force (0,0,8) at a cell centre is split over eight corners, each
  // getting (0,0,1). On the face centre (3,1,4) it is split over four corners, each getting
  // (0,0,2).
  struct Case {
    const char* name;
    Vec3i fine;
    bool fix;
    std::vector<Vec3i> coarse;  // coarse vertices that receive the constraint
  } cases[] = {
      {"fixed on a coarse vertex", {2, 2, 2}, true, {{2, 2, 2}}},
      {"fixed in the middle of a coarse edge", {1, 0, 0}, true, {{0, 0, 0}, {2, 0, 0}}},
      {"force in the centre of a coarse cell", {1, 1, 1}, false,
       {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {0, 0, 2}, {2, 0, 2}, {0, 2, 2}, {2, 2, 2}}},
      {"force on a coarse face centre", {3, 1, 4}, false, {{2, 0, 4}, {4, 0, 4}, {2, 2, 4}, {4, 2, 4}}},
  };
  for (const Case& c : cases) {
    // A new body for each case, so constraints set by an earlier case cannot leak into the next.
    auto body = BuildBody(BoxMesh({0, 0, 0}, {4, 4, 4}), Levels(3, 1));
    ASSERT_TRUE(body);
    CutSim& sim = *body->sim;
    int v = VertexAt(sim, 0, c.fine);
    ASSERT_GE(v, 0) << c.name;
    Vec3d force(0, 0, 8);
    if (c.fix) {
      ASSERT_TRUE(sim.SetVertexFixed(0, v, true));
    } else {
      sim.vertexForce[0][v] = force;
    }
    // Propagates up to level 1 only; the checks below also require that level 2 stays untouched.
    sim.PropagateConstraints(1);
    for (int k = 0; k < sim.vertexCount[1]; ++k) {
      const Vec3i& p = sim.vertexPosition[1][k];
      bool expected = std::find(c.coarse.begin(), c.coarse.end(), p) != c.coarse.end();
      if (c.fix) {
        EXPECT_EQ(sim.vertexFixed[1][k] != 0, expected) << c.name << " at " << p.x << " " << p.y << " " << p.z;
        EXPECT_EQ(sim.vertexForce[1][k], Vec3d()) << c.name;
      } else {
        // The divisors are 1, 2, 4 and 8, powers of two, so the expected share is exact and
        // EXPECT_EQ can compare the doubles directly.
        Vec3d share = expected ? force * (1.0 / c.coarse.size()) : Vec3d();
        EXPECT_EQ(sim.vertexForce[1][k], share) << c.name << " at " << p.x << " " << p.y << " " << p.z;
        EXPECT_EQ(sim.vertexFixed[1][k], 0) << c.name;
      }
    }
    // the level above the top is left alone, level 0 is never changed
    for (int k = 0; k < sim.vertexCount[2]; ++k) EXPECT_EQ(sim.vertexFixed[2][k], 0);
    EXPECT_EQ(sim.vertexFixed[0][v] != 0, c.fix);
    // clearing level 0 and propagating again leaves nothing behind
    sim.SetVertexFixed(0, v, false);
    sim.vertexForce[0][v] = Vec3d();
    sim.PropagateConstraints(1);
    for (int k = 0; k < sim.vertexCount[1]; ++k) {
      EXPECT_EQ(sim.vertexFixed[1][k], 0) << c.name;
      EXPECT_EQ(sim.vertexForce[1][k], Vec3d()) << c.name;
    }
  }
}

TEST(PropagateConstraints, SumOfForcesIsKeptOnEveryLevel) {
  // Sphere scene with two embedded levels, so forces pass through two restrictions.
  auto body = LoadSceneBody("SphereScene.txt", {{L"NUM_EMBEDDED_LEVELS", L"2"}});
  ASSERT_TRUE(body);
  CutSim& sim = *body->sim;
  Vec3d total;
  // Loads every seventh vertex, with a z component that varies with v % 5.
  for (int v = 0; v < sim.vertexCount[0]; v += 7) {
    sim.vertexForce[0][v] = Vec3d(0.5, -1.0, 0.25 * (v % 5));
    total += sim.vertexForce[0][v];
  }
  sim.PropagateConstraints(2);
  for (int level = 1; level <= 2; ++level) {
    Vec3d sum;
    for (const Vec3d& f : sim.vertexForce[level]) sum += f;
    // The tolerance is relative to the length of the total force.
    ExpectNear(sum, total, 1e-9 * Length(total), "force sum");
  }
}

// The octree's leaf corners follow the simulation level through the
// stencils; a hanging corner interpolates and never reports a constraint.
TEST(CopyVertexPositionsIntoOctree, LeafCornersInterpolateTheSimulationLevel) {
  // Pairs of {numLevels, numEmbeddedLevels}; {1, 0} makes level 0 itself the simulation level.
  const int layouts[][2] = {{1, 0}, {3, 1}, {4, 2}};
  for (const auto& layout : layouts) {
    auto body = BuildBody(BoxMesh({0, 0, 0}, {8, 6, 6}), Levels(layout[0], layout[1]));
    ASSERT_TRUE(body);
    CutSim& sim = *body->sim;
    int u = sim.numEmbeddedLevels;
    for (int v = 0; v < sim.vertexCount[0]; ++v) {
      // Fixes every third vertex and gives each vertex a distinct force, so a corner mapped to the
      // wrong vertex shows up.
      sim.SetVertexFixed(0, v, v % 3 == 0);
      sim.vertexForce[0][v] = Vec3d(v, 1, 2);
    }
    // With u == 0, propagating to level 0 must leave the fixations unchanged.
    if (u == 0) {
      // nothing to propagate: level 0 is the simulation level
      std::vector<uint8_t> fixed = sim.vertexFixed[0];
      sim.PropagateConstraints(0);
      EXPECT_EQ(sim.vertexFixed[0], fixed);
    }
    for (int v = 0; v < sim.vertexCount[u]; ++v) {
      // Current positions follow the affine field and previous positions half of it, so the two
      // corner arrays can be told apart.
      sim.vertexX[u][v] = Affine(sim.RestPosition(u, v));
      sim.vertexPreviousX[u][v] = Affine(sim.RestPosition(u, v)) * 0.5;
    }
    sim.CopyVertexPositionsIntoOctree();
    int hanging = 0;
    for (const auto& depth : body->octree->cells) {
      for (const OctreeCell& leaf : depth) {
        if (!leaf.leaf) continue;
        int e = leaf.element;
        for (int k = 0; k < 8; ++k) {
          Vec3i p = sim.CornerPosition(0, e, k);
          Vec3d X(p.x, p.y, p.z);
          ExpectNear(leaf.corners[k], Affine(X), 1e-12, "corner");
          ExpectNear(leaf.previousCorners[k], Affine(X) * 0.5, 1e-12, "previous corner");
          // hangingCorners holds one bit per corner of each cell; a set bit k means corner k has
          // no vertex of its own.
          if ((sim.hangingCorners[0][e] >> k) & 1) {
            ++hanging;
            EXPECT_EQ(leaf.cornerForces[k], Vec3d());
            EXPECT_FALSE(leaf.cornerFixed[k]);
          } else {
            // A non-hanging corner maps directly to a level-0 vertex, whose constraints must reach
            // the leaf unchanged.
            int v = sim.cellVertices[0][e][k];
            EXPECT_EQ(leaf.cornerForces[k], sim.vertexForce[0][v]);
            EXPECT_EQ(leaf.cornerFixed[k], sim.vertexFixed[0][v] != 0);
            // When level 0 is the simulation level, the corner must be the vertex position itself,
            // bit for bit.
            if (u == 0) {
              EXPECT_EQ(leaf.corners[k], sim.vertexX[0][v]);
            }
          }
        }
      }
    }
    // Without a hanging corner the branch above would not be exercised at all.
    EXPECT_GT(hanging, 0) << layout[0];
  }
}

// The copy skips fixations and forces while they are unchanged: a change
// between two copies must still reach the leaves, and so must the leaves of
// a new build, which start without them.
TEST(CopyVertexPositionsIntoOctree, ChangedConstraintsAndRebuiltLeavesGetThemAgain) {
  auto body = BuildBody(BoxMesh({0, 0, 0}, {8, 6, 6}), Levels(3, 1));
  ASSERT_TRUE(body);
  CutSim& sim = *body->sim;
  // Compares every non-hanging leaf corner with its vertex. The count guards against passing with
  // nothing checked.
  auto expectLeavesHoldConstraints = [&](const char* when) {
    int checked = 0;
    for (const auto& depth : body->octree->cells) {
      for (const OctreeCell& leaf : depth) {
        if (!leaf.leaf) continue;
        int e = leaf.element;
        for (int k = 0; k < 8; ++k) {
          if ((sim.hangingCorners[0][e] >> k) & 1) continue;
          int v = sim.cellVertices[0][e][k];
          EXPECT_EQ(leaf.cornerForces[k], sim.vertexForce[0][v]) << when;
          EXPECT_EQ(leaf.cornerFixed[k], sim.vertexFixed[0][v] != 0) << when;
          ++checked;
        }
      }
    }
    EXPECT_GT(checked, 0) << when;
  };
  sim.CopyVertexPositionsIntoOctree();
  expectLeavesHoldConstraints("unconstrained");
  // Picks a vertex in the middle of the numbering; v + 1 is also loaded later.
  int v = sim.vertexCount[0] / 2;
  sim.SetVertexFixed(0, v, true);
  sim.vertexForce[0][v] = Vec3d(0, -3, 0);
  sim.CopyVertexPositionsIntoOctree();
  expectLeavesHoldConstraints("one vertex fixed and loaded");
  sim.SetVertexFixed(0, v, false);
  sim.vertexForce[0][v + 1] = Vec3d(1, 0, 0);
  sim.CopyVertexPositionsIntoOctree();
  expectLeavesHoldConstraints("fixation released, another vertex loaded");
  // The rebuild makes new leaves; their forces are cleared below so the next copy must write them
  // again.
  ASSERT_TRUE(sim.BuildHierarchy(true));
  for (auto& depth : body->octree->cells) {
    for (OctreeCell& leaf : depth) {
      for (Vec3d& force : leaf.cornerForces) force = Vec3d();
    }
  }
  sim.CopyVertexPositionsIntoOctree();
  expectLeavesHoldConstraints("after a build");
}

// The packed corner representations list every corner's representation in
// cell and corner order, whatever the number of threads that made them.
TEST(BuildLevel0CornerStencils, ListsEveryCornerInOrderOnAnyThreadCount) {
  auto body = BuildBody(BoxMesh({0, 0, 0}, {8, 6, 6}), Levels(4, 2));
  ASSERT_TRUE(body);
  CutSim& sim = *body->sim;
  // Saves the thread count so it can be restored after the two runs.
  int threads = omp_get_max_threads();
  std::vector<int32_t> start[2], vertex[2];
  std::vector<double> coefficient[2];
  for (int run = 0; run < 2; ++run) {
    // Run 0 uses one thread, run 1 uses two; the three packed arrays must come out identical.
    omp_set_num_threads(run == 0 ? 1 : 2);
    sim.BuildLevel0CornerStencils();
    start[run] = sim.level0StencilStart;
    vertex[run] = sim.level0StencilVertex;
    coefficient[run] = sim.level0StencilCoefficient;
  }
  omp_set_num_threads(threads);
  EXPECT_EQ(start[0], start[1]);
  EXPECT_EQ(vertex[0], vertex[1]);
  EXPECT_EQ(coefficient[0], coefficient[1]);
  int cells = sim.cellCount[0], hangingEntries = 0;
  // Each cell takes nine entries in start: entry 9c+k begins corner k and entry 9c+k+1 ends it.
  ASSERT_EQ(start[1].size(), 9 * static_cast<size_t>(cells));
  CornerStencil stencil;
  for (int c = 0; c < cells; ++c) {
    for (int k = 0; k < 8; ++k) {
      sim.CornerRepresentation(0, c, k, stencil);
      size_t corner = 9 * static_cast<size_t>(c) + k;
      ASSERT_EQ(start[1][corner + 1] - start[1][corner], stencil.count) << c << " " << k;
      for (int n = 0; n < stencil.count; ++n) {
        EXPECT_EQ(vertex[1][start[1][corner] + n], stencil.vertex[n]);
        EXPECT_EQ(coefficient[1][start[1][corner] + n], stencil.coefficient[n]);
      }
      // A count above one means the corner is interpolated from several vertices; the test needs
      // at least one such corner.
      if (stencil.count > 1) ++hangingEntries;
    }
  }
  EXPECT_GT(hangingEntries, 0);
}

// Every leaf stores the corners of the simulation element containing it.
TEST(StoreCornerPositionsInOctree, LeavesHoldTheCornersOfTheirElement) {
  auto body = BuildBody(BoxMesh({0, 0, 0}, {8, 6, 6}), Levels(4, 2));
  ASSERT_TRUE(body);
  CutSim& sim = *body->sim;
  int u = sim.numEmbeddedLevels;
  for (int v = 0; v < sim.vertexCount[u]; ++v) {
    sim.vertexX[u][v] = Affine(sim.RestPosition(u, v));
    // Previous positions are shifted by (1,0,0) so a saved-previous value mixed up with a
    // saved-current one fails.
    sim.vertexPreviousX[u][v] = Affine(sim.RestPosition(u, v)) + Vec3d(1, 0, 0);
  }
  sim.StoreCornerPositionsInOctree();
  for (const auto& depth : body->octree->cells) {
    for (const OctreeCell& leaf : depth) {
      if (!leaf.leaf) continue;
      // embeddingMap[0] takes a leaf's level-0 element to the simulation-level element whose
      // corners it must hold.
      int element = sim.embeddingMap[0][leaf.element];
      for (int k = 0; k < 8; ++k) {
        Vec3i p = sim.CornerPosition(u, element, k);
        Vec3d X(p.x, p.y, p.z);
        ExpectNear(leaf.savedCorners[k], Affine(X), 1e-12, "saved corner");
        ExpectNear(leaf.savedPreviousCorners[k], Affine(X) + Vec3d(1, 0, 0), 1e-12, "saved previous corner");
      }
    }
  }
}

}  // namespace
