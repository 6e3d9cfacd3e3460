/*
 * Checks that the matrices and rest forces an incremental rebuild keeps equal a full
 * recomputation, bit for bit. After each of three cuts on the sphere scene, it saves them, marks
 * every cell rebuilt, forgets the matrix inputs and recomputes everything. The check runs with
 * simulation levels 2 and 3.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "cutsim/hierarchy_validation.h"
#include "support/cutsim_body.h"

namespace {

// Matrices and rest forces a build kept for cells whose inputs did not
// change must be bit for bit those a computation of every cell gives.
TEST(ElementMatrixReuse, KeptMatricesAndRestForcesEqualOnesMadeAnewAfterCuts) {
  const std::vector<std::pair<std::wstring, std::wstring>> layouts[] = {
      {{L"NUM_LEVELS", L"5"}, {L"NUM_EMBEDDED_LEVELS", L"2"}},
      {{L"NUM_LEVELS", L"5"}, {L"NUM_EMBEDDED_LEVELS", L"3"}},
  };
  for (const auto& layout : layouts) {
    auto body = LoadSceneBody("SphereScene.txt", layout);
    ASSERT_TRUE(body);
    CutSim& sim = *body->sim;
    int u = sim.numEmbeddedLevels;
    CutThreeTimes(*body, [&](int cut, bool rebuilt) {
      ASSERT_TRUE(rebuilt) << cut;
      ASSERT_EQ(ValidateHierarchy(sim, true), "") << cut;
      // The copies are taken before the recomputation overwrites the arrays.
      std::vector<std::vector<ElementMatrix>> kept = sim.elementMatrices;
      std::vector<std::array<Vec3d, 8>> keptForces = sim.restForces;
      // Marking every cell rebuilt on levels 1 to u and forgetting the inputs makes the next
      // computation redo every cell.
      for (int level = 1; level <= u; ++level) std::fill(sim.cellRebuilt[level].begin(), sim.cellRebuilt[level].end(), 1);
      sim.ForgetElementMatrixInputs();
      sim.ComputeElementMatrices();
      sim.ComputeRestForces();
      for (int level = 2; level <= u; ++level) {
        ASSERT_EQ(kept[level].size(), sim.elementMatrices[level].size());
        for (size_t c = 0; c < kept[level].size(); ++c) {
          ASSERT_TRUE(kept[level][c] == sim.elementMatrices[level][c]) << cut << " level " << level << " cell " << c;
        }
      }
      ASSERT_EQ(keptForces.size(), sim.restForces.size());
      for (size_t e = 0; e < keptForces.size(); ++e) {
        for (int k = 0; k < 8; ++k) ASSERT_EQ(keptForces[e][k], sim.restForces[e][k]) << cut << " element " << e;
      }
    });
  }
}

}  // namespace
