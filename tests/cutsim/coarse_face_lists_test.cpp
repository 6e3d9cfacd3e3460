#include <gtest/gtest.h>

#include "cutsim/hierarchy_validation.h"
#include "support/cutsim_body.h"

namespace {

// Level-1 face lists kept across builds, with only the stale ones made again,
// must equal the lists a full pass makes, entry for entry and in order (the
// flood fills and the numbering follow that order), through cuts that
// refine leaves, sever links and split coarse boxes.
TEST(CoarseFaceLists, KeptListsEqualListsMadeAnewAfterCuts) {
  const std::vector<std::pair<std::wstring, std::wstring>> layouts[] = {
      {{L"NUM_LEVELS", L"4"}, {L"NUM_EMBEDDED_LEVELS", L"1"}},
      {{L"NUM_LEVELS", L"2"}, {L"NUM_EMBEDDED_LEVELS", L"0"}},
  };
  const Vec3d cuts[5][3] = {{{0.45, -0.1, -0.1}, {0, 0.7, 0}, {0, 0, 1.2}},
                            {{-0.1, 0.35, 0.2}, {0.8, 0, 0}, {0, 0, 0.9}},
                            {{-0.1, -0.1, 0.3}, {1.2, 0.2, 0.35}, {0, 1.2, 0.3}},
                            {{0.52, -0.1, -0.1}, {0.01, 1.2, 0}, {0, 0.02, 1.2}},
                            {{-0.1, 0.61, -0.1}, {1.2, 0.01, 0}, {0, 0, 0.55}}};
  for (const auto& layout : layouts) {
    auto kept = LoadSceneBody("SphereScene.txt", layout);
    auto remade = LoadSceneBody("SphereScene.txt", layout);
    ASSERT_TRUE(kept && remade);
    for (int n = 0; n < 5; ++n) {
      remade->sim->ForgetLevel1FaceLists();
      ASSERT_TRUE(CutAndRebuild(*kept, cuts[n][0], cuts[n][1], cuts[n][2], n + 1)) << n;
      ASSERT_TRUE(CutAndRebuild(*remade, cuts[n][0], cuts[n][1], cuts[n][2], n + 1)) << n;
      const CutSim& a = *kept->sim;
      const CutSim& b = *remade->sim;
      ASSERT_EQ(ValidateHierarchy(a, true), "") << n;
      ASSERT_EQ(a.cellCount, b.cellCount) << n;
      EXPECT_EQ(a.cellParent[0], b.cellParent[0]) << n;
      EXPECT_EQ(a.faceSlotCount[1], b.faceSlotCount[1]) << n;
      EXPECT_EQ(a.faceNeighbourCount[1], b.faceNeighbourCount[1]) << n;
      EXPECT_EQ(a.faceNeighbours[1], b.faceNeighbours[1]) << n;
      EXPECT_EQ(a.vertexCount, b.vertexCount) << n;
      EXPECT_EQ(a.cellVertices[1], b.cellVertices[1]) << n;
    }
  }
}

}  // namespace
