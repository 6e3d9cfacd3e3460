/*
 * Checks two things on the bundled scenes. First, that every prolongation stencil reproduces a
 * linear field exactly. Second, after each of three cuts, that coarse adjacency rebuilt from one
 * slot per face grows its slots and gives back the same neighbour lists in the same order.
 */
#include <gtest/gtest.h>

#include "cutsim/hierarchy_validation.h"
#include "support/cutsim_body.h"

namespace {

// Largest error of the prolongation of a linear field from level + 1 to level.
double LinearFieldError(const CutSim& sim, int level) {
  // The field is affine with binary-fraction coefficients, so exact trilinear weights reproduce it
  // with no rounding.
  auto field = [](const Vec3i& p) { return 0.25 + 1.5 * p.x - 0.75 * p.y + 2.0 * p.z; };
  double worst = 0;
  for (int v = 0; v < sim.vertexCount[level]; ++v) {
    // A vertex without a coarse cell has no stencil to test.
    if (sim.vertexCoarseCell[level][v] < 0) continue;
    double value = 0;
    for (int k = 0; k < 8; ++k) {
      int w = sim.prolongationWeights[level][v][k];
      // Weights are stored in eighths, so two entries of 4 each give the halfway average of their
      // coarse vertices.
      if (w != 0) value += w / 8.0 * field(sim.vertexPosition[level + 1][sim.prolongationVertices[level][v][k]]);
    }
    worst = std::max(worst, std::fabs(value - field(sim.vertexPosition[level][v])));
  }
  return worst;
}

TEST(ProlongationStencils, ReproduceLinearFieldsOnEveryLevelOfTheBundledScenes) {
  for (const char* name : {"BeamScene.txt", "SphereScene.txt", "LiverScene.txt"}) {
    auto body = LoadSceneBody(name);
    ASSERT_TRUE(body) << name;
    const CutSim& sim = *body->sim;
    ASSERT_EQ(ValidateHierarchy(sim), "") << name;
    // The comparison is exact, so any wrong weight fails here, not just large ones.
    for (int level = 0; level + 1 < sim.numLevels; ++level) EXPECT_EQ(LinearFieldError(sim, level), 0.0) << name << " " << level;
  }
}

// Coarse faces taken again with a single slot per face must run out of room,
// grow and come out with the neighbours, in the order, the build gave them.
TEST(CoarseAdjacency, FacesThatRunOutOfSlotsKeepEveryNeighbourInOrder) {
  auto body = LoadSceneBody("SphereScene.txt", {{L"NUM_LEVELS", L"4"}, {L"NUM_EMBEDDED_LEVELS", L"1"}});
  ASSERT_TRUE(body);
  CutSim& sim = *body->sim;
  CutThreeTimes(*body, [&](int cut, bool rebuilt) {
    ASSERT_TRUE(rebuilt) << cut;
    for (int level = 1; level < sim.numLevels; ++level) {
      auto facesOf = [&](int cell, int face) {
        // A face's list starts at (6 * cell + face) * slots; widening to size_t first keeps that
        // product from overflowing int.
        const int32_t* list = &sim.faceNeighbours[level][(6 * static_cast<size_t>(cell) + face) * sim.faceSlotCount[level]];
        return std::vector<int32_t>(list, list + sim.faceNeighbourCount[level][6 * cell + face]);
      };
      std::vector<std::vector<int32_t>> built;
      bool several = false;
      for (int c = 0; c < sim.cellCount[level]; ++c) {
        for (int face = 0; face < 6; ++face) {
          built.push_back(facesOf(c, face));
          // At least one face must hold more than one neighbour, otherwise a single slot would
          // never run out.
          several = several || built.back().size() > 1;
        }
      }
      ASSERT_TRUE(several) << cut << " level " << level;
      size_t cells = static_cast<size_t>(sim.cellCount[level]);
      // Shrink to one empty slot per face so the rebuild has to grow.
      sim.faceSlotCount[level] = 1;
      sim.faceNeighbourCount[level].assign(6 * cells, 0);
      sim.faceNeighbours[level].assign(6 * cells, -1);
      sim.BuildCoarseAdjacency(level);
      EXPECT_GT(sim.faceSlotCount[level], 1) << cut << " level " << level;
      for (int c = 0; c < sim.cellCount[level]; ++c) {
        // built was filled cell-major, face-minor, so 6 * c + face finds the same list.
        for (int face = 0; face < 6; ++face) ASSERT_EQ(facesOf(c, face), built[6 * c + face]) << cut << " level " << level << " cell " << c;
      }
    }
    ASSERT_EQ(ValidateHierarchy(sim, true), "") << cut;
  });
}

}  // namespace
