// The level-0 vertex numbering runs beside the coarser levels', and the
// stages after the numbering on two threads after a cut: the model they
// build must be the one of running them in turn, bit for bit, cut after cut. A stage reading what another writes before it is done shows up
// here as a difference (and under ThreadSanitizer as a race).
#include <gtest/gtest.h>

#include <omp.h>

#include <cstring>
#include <vector>

#include "support/cutsim_body.h"

namespace {

template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

template <class T>
bool SameBitsPerLevel(const std::vector<std::vector<T>>& a, const std::vector<std::vector<T>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t level = 0; level < a.size(); ++level) {
    if (!SameBits(a[level], b[level])) return false;
  }
  return true;
}

void ExpectSameDerivedData(const CutSim& a, const CutSim& b, int cut) {
  // the level-0 numbering runs beside the coarser levels'
  EXPECT_TRUE(SameBitsPerLevel(a.cellVertices, b.cellVertices)) << cut;
  EXPECT_TRUE(SameBitsPerLevel(a.hangingCorners, b.hangingCorners)) << cut;
  EXPECT_TRUE(SameBitsPerLevel(a.vertexPosition, b.vertexPosition)) << cut;
  EXPECT_TRUE(SameBitsPerLevel(a.vertexCoarseCell, b.vertexCoarseCell)) << cut;
  EXPECT_TRUE(SameBitsPerLevel(a.prolongationVertices, b.prolongationVertices)) << cut;
  EXPECT_TRUE(SameBitsPerLevel(a.prolongationWeights, b.prolongationWeights)) << cut;
  EXPECT_EQ(a.inexactStencilCount, b.inexactStencilCount) << cut;
  EXPECT_TRUE(SameBits(a.level0StencilStart, b.level0StencilStart)) << cut;
  EXPECT_TRUE(SameBits(a.level0StencilVertex, b.level0StencilVertex)) << cut;
  EXPECT_TRUE(SameBits(a.level0StencilCoefficient, b.level0StencilCoefficient)) << cut;
  EXPECT_TRUE(SameBits(a.renderVertices, b.renderVertices)) << cut;
  EXPECT_TRUE(SameBits(a.renderVertexIndex, b.renderVertexIndex)) << cut;
  EXPECT_TRUE(SameBitsPerLevel(a.embeddingMap, b.embeddingMap)) << cut;
  EXPECT_TRUE(SameBitsPerLevel(a.vertexX, b.vertexX)) << cut;
  EXPECT_TRUE(SameBitsPerLevel(a.vertexPreviousX, b.vertexPreviousX)) << cut;
  EXPECT_TRUE(SameBitsPerLevel(a.vertexFixed, b.vertexFixed)) << cut;
  EXPECT_TRUE(SameBitsPerLevel(a.vertexForce, b.vertexForce)) << cut;
  EXPECT_TRUE(SameBitsPerLevel(a.elementMatrices, b.elementMatrices)) << cut;
  EXPECT_TRUE(SameBits(a.restForces, b.restForces)) << cut;
  EXPECT_TRUE(SameBitsPerLevel(a.vertexMass, b.vertexMass)) << cut;
  EXPECT_TRUE(SameBits(a.embeddedBounds, b.embeddedBounds)) << cut;
  EXPECT_TRUE(SameBits(a.occupancyWords, b.occupancyWords)) << cut;
  EXPECT_TRUE(SameBits(a.elementCorners, b.elementCorners)) << cut;
}

void Steps(CutSim& sim, int count) {
  for (int step = 0; step < count; ++step) {
    sim.PrepareTimeStep();
    sim.SolveExtended();
    sim.CopyVertexPositionsIntoOctree();
  }
}

TEST(DerivedStages, ConcurrentBuildAfterCutsEqualsTheStagesInTurn) {
  auto concurrent = LoadSceneBody("SphereScene.txt");
  auto inTurn = LoadSceneBody("SphereScene.txt");
  ASSERT_TRUE(concurrent && inTurn);
  // the load's first build keeps the stages in turn with their parallel loops
  EXPECT_FALSE(concurrent->sim->buildTimings.derivedStagesConcurrent);
  inTurn->sim->concurrentBuildStages = false;
  const Vec3d cuts[3][3] = {{{0.45, -0.1, -0.1}, {0, 0.7, 0}, {0, 0, 1.2}},
                            {{-0.1, 0.35, 0.2}, {0.8, 0, 0}, {0, 0, 0.9}},
                            {{-0.1, -0.1, 0.3}, {1.2, 0.2, 0.35}, {0, 1.2, 0.3}}};
  int concurrentBuilds = 0;
  for (int cut = 0; cut < 3; ++cut) {
    // positions that moved make the restore and the masses' inputs non-trivial
    Steps(*concurrent->sim, 3);
    Steps(*inTurn->sim, 3);
    // (a machine busy with other work would send the next builds in turn)
    concurrent->sim->busyCoreBuildsLeft = 0;
    ASSERT_TRUE(CutAndRebuild(*concurrent, cuts[cut][0], cuts[cut][1], cuts[cut][2], cut + 1));
    ASSERT_TRUE(CutAndRebuild(*inTurn, cuts[cut][0], cuts[cut][1], cuts[cut][2], cut + 1));
    concurrentBuilds += concurrent->sim->buildTimings.derivedStagesConcurrent;
    EXPECT_FALSE(inTurn->sim->buildTimings.derivedStagesConcurrent) << cut;
    ExpectSameDerivedData(*concurrent->sim, *inTurn->sim, cut);
  }
  // (the oblique cut rebuilds enough elements to keep the stages in turn)
  if (omp_get_max_threads() >= 2) {
    EXPECT_GE(concurrentBuilds, 2);
  }
}

}  // namespace
