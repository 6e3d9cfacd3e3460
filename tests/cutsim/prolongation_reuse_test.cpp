/*
 * Checks that the prolongation stencils kept through cuts match stencils computed afresh. For two
 * level layouts it loads the sphere scene and makes three cuts through CutThreeTimes. After each
 * cut it requires a rebuild and an empty ValidateHierarchy report, then compares each stored
 * stencil with ComputeStencil's result.
 */
#include <gtest/gtest.h>

#include "cutsim/hierarchy_validation.h"
#include "support/cutsim_body.h"

namespace {

// A stencil kept across a build must equal the one computed for the vertex
// on the cut structure, on every level.
TEST(ProlongationReuse, KeptStencilsEqualStencilsMadeAnewAfterCuts) {
  const std::vector<std::pair<std::wstring, std::wstring>> layouts[] = {
      {{L"NUM_LEVELS", L"4"}, {L"NUM_EMBEDDED_LEVELS", L"1"}},
      {{L"NUM_LEVELS", L"5"}, {L"NUM_EMBEDDED_LEVELS", L"2"}},
  };
  for (const auto& layout : layouts) {
    auto body = LoadSceneBody("SphereScene.txt", layout);
    ASSERT_TRUE(body);
    CutSim& sim = *body->sim;
    CutThreeTimes(*body, [&](int cut, bool rebuilt) {
      ASSERT_TRUE(rebuilt) << cut;
      ASSERT_EQ(ValidateHierarchy(sim, true), "") << cut;
      // Only levels with a coarser level above them are checked. The size check runs first so that
      // indexing by v stays inside the stored stencils.
      for (int level = 0; level + 1 < sim.numLevels; ++level) {
        ASSERT_EQ(sim.prolongationVertices[level].size(), static_cast<size_t>(sim.vertexCount[level]));
        for (int v = 0; v < sim.vertexCount[level]; ++v) {
          std::array<int32_t, 8> vertices, weights;
          sim.ComputeStencil(level, v, vertices, weights);
          ASSERT_EQ(sim.prolongationVertices[level][v], vertices) << cut << " level " << level << " vertex " << v;
          ASSERT_EQ(sim.prolongationWeights[level][v], weights) << cut << " level " << level << " vertex " << v;
        }
      }
    });
  }
}

}  // namespace
