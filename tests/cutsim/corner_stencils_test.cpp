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

// Every corner's listed entries are its representation, every cell's
// entries one block within the written part of the pool, and the live count
// the sum of the blocks.
void ExpectListsAreTheRepresentations(const CutSim& sim, int cut) {
  ASSERT_EQ(sim.level0StencilStart.size(), 9 * static_cast<size_t>(sim.cellCount[0])) << cut;
  ASSERT_LE(static_cast<size_t>(sim.stencilUsedEntries), sim.level0StencilVertex.size()) << cut;
  int live = 0;
  CornerStencil stencil;
  for (int c = 0; c < sim.cellCount[0]; ++c) {
    const int32_t* start = &sim.level0StencilStart[9 * static_cast<size_t>(c)];
    ASSERT_GE(start[0], 0) << cut << " " << c;
    ASSERT_LE(start[8], sim.stencilUsedEntries) << cut << " " << c;
    live += start[8] - start[0];
    for (int k = 0; k < 8; ++k) {
      sim.CornerRepresentation(0, c, k, stencil);
      ASSERT_EQ(start[k + 1] - start[k], stencil.count) << cut << " " << c << " " << k;
      for (int n = 0; n < stencil.count; ++n) {
        ASSERT_EQ(sim.level0StencilVertex[start[k] + n], stencil.vertex[n]) << cut << " " << c << " " << k;
        ASSERT_EQ(sim.level0StencilCoefficient[start[k] + n], stencil.coefficient[n]) << cut << " " << c << " " << k;
      }
    }
  }
  EXPECT_EQ(live, sim.stencilLiveEntries) << cut;
}

// The lists a build keeps for unchanged cells, and those it writes into old
// blocks or appends, must be the representations that listing every corner
// anew gives on the cut structure; so must the lists a compaction moves.
TEST(BuildLevel0CornerStencils, ListsKeptAcrossCutsEqualTheRepresentationsOfEveryCorner) {
  for (const auto& layout : kLayouts) {
    auto body = LoadSceneBody("SphereScene.txt", layout);
    ASSERT_TRUE(body);
    CutSim& sim = *body->sim;
    ExpectListsAreTheRepresentations(sim, -1);
    CutThreeTimes(*body, [&](int cut, bool rebuilt) {
      ASSERT_TRUE(rebuilt) << cut;
      ASSERT_EQ(ValidateHierarchy(sim, true), "") << cut;
      ExpectListsAreTheRepresentations(sim, cut);
    });
    // the cuts gave up blocks: a compaction drops them and keeps the lists
    EXPECT_GT(sim.stencilUsedEntries, sim.stencilLiveEntries);
    sim.CompactLevel0CornerStencils();
    EXPECT_EQ(sim.stencilUsedEntries, sim.stencilLiveEntries);
    ExpectListsAreTheRepresentations(sim, 3);
    ASSERT_EQ(sim.level0StencilStart[0], 0);
    for (int c = 1; c < sim.cellCount[0]; ++c) {
      ASSERT_EQ(sim.level0StencilStart[9 * static_cast<size_t>(c)], sim.level0StencilStart[9 * static_cast<size_t>(c) - 1]);
    }
  }
}

}  // namespace
