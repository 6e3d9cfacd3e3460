#include <gtest/gtest.h>

#include "cutsim/hierarchy_validation.h"
#include "support/cutsim_body.h"

namespace {

// Scene set-ups whose hierarchies differ: simulation level 1, 2 and 3.
const std::vector<std::pair<std::wstring, std::wstring>> kLayouts[] = {
    {{L"NUM_LEVELS", L"4"}, {L"NUM_EMBEDDED_LEVELS", L"1"}},
    {{L"NUM_LEVELS", L"5"}, {L"NUM_EMBEDDED_LEVELS", L"2"}},
    {{L"NUM_LEVELS", L"5"}, {L"NUM_EMBEDDED_LEVELS", L"3"}},
};

// The lists a build keeps for unchanged cells must be the representations
// that listing every corner anew gives on the cut structure.
TEST(BuildLevel0CornerStencils, ListsKeptAcrossCutsEqualTheRepresentationsOfEveryCorner) {
  for (const auto& layout : kLayouts) {
    auto body = LoadSceneBody("SphereScene.txt", layout);
    ASSERT_TRUE(body);
    CutSim& sim = *body->sim;
    CutThreeTimes(*body, [&](int cut, bool rebuilt) {
      ASSERT_TRUE(rebuilt) << cut;
      ASSERT_EQ(ValidateHierarchy(sim, true), "") << cut;
      ASSERT_EQ(sim.level0StencilStart.size(), 8 * static_cast<size_t>(sim.cellCount[0]) + 1);
      ASSERT_EQ(sim.level0StencilStart.back(), static_cast<int32_t>(sim.level0StencilVertex.size()));
      CornerStencil stencil;
      for (int c = 0; c < sim.cellCount[0]; ++c) {
        for (int k = 0; k < 8; ++k) {
          sim.CornerRepresentation(0, c, k, stencil);
          size_t corner = 8 * static_cast<size_t>(c) + k;
          int first = sim.level0StencilStart[corner];
          ASSERT_EQ(sim.level0StencilStart[corner + 1] - first, stencil.count) << cut << " " << c << " " << k;
          for (int n = 0; n < stencil.count; ++n) {
            ASSERT_EQ(sim.level0StencilVertex[first + n], stencil.vertex[n]) << cut << " " << c << " " << k;
            ASSERT_EQ(sim.level0StencilCoefficient[first + n], stencil.coefficient[n]) << cut << " " << c << " " << k;
          }
        }
      }
    });
  }
}

}  // namespace
