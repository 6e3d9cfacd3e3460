#include <gtest/gtest.h>

#include <cstring>

#include "support/cutsim_body.h"

namespace {

// Every element finds its own matrix's upper blocks in the table, bit for bit.
int ElementsNotInTable(const CutSim& sim) {
  int u = sim.numEmbeddedLevels;
  int wrong = 0;
  for (int e = 0; e < sim.cellCount[u]; ++e) {
    const Mat3d* table = &sim.distinctUpperBlocks[36 * static_cast<size_t>(sim.elementDistinctMatrix[e])];
    const ElementMatrix& K = sim.elementMatrices[u][e];
    for (int a = 0; a < 8; ++a) {
      for (int b = a; b < 8; ++b) {
        if (std::memcmp(table[UpperBlockIndex(a, b)].m, K.Block(a, b), sizeof(Mat3d)) != 0) {
          ++wrong;
          a = b = 8;
        }
      }
    }
  }
  return wrong;
}

// The sphere's elements at the surface are partly filled and the inner ones
// whole: a few distinct matrices serve many elements. A cut changes the
// elements it crosses; the assembly after the rebuild must not rotate the
// matrices of before, even when its caller does not pass the structure change.
TEST(DistinctElementMatrices, EveryElementFindsItsMatrixBeforeAndAfterACut) {
  auto body = LoadSceneBody("SphereScene.txt");
  ASSERT_TRUE(body);
  CutSim& sim = *body->sim;
  Octree& octree = *body->octree;
  int u = sim.numEmbeddedLevels;
  sim.PrepareTimeStep();
  ASSERT_EQ(static_cast<int>(sim.elementDistinctMatrix.size()), sim.cellCount[u]);
  EXPECT_EQ(ElementsNotInTable(sim), 0);
  size_t distinct = sim.distinctUpperBlocks.size() / 36;
  EXPECT_GT(distinct, 1u);
  EXPECT_LT(distinct, static_cast<size_t>(sim.cellCount[u]) / 2);
  int elementsBefore = sim.cellCount[u];

  const Vec3f low = body->mesh.bboxCenter - body->mesh.bboxHalfExtent;
  const Vec3f high = body->mesh.bboxCenter + body->mesh.bboxHalfExtent;
  float z = 0.5f * (low.z + high.z) + 0.3f * static_cast<float>(sim.voxelSize.z);
  sim.StoreCornerPositionsInOctree();
  octree.InsertCutTriangle({low.x - 1, low.y - 1, z}, {high.x + 1, low.y - 1, z}, {low.x - 1, high.y + 1, z}, 1);
  octree.InsertCutTriangle({high.x + 1, low.y - 1, z}, {high.x + 1, high.y + 1, z}, {low.x - 1, high.y + 1, z}, 1);
  octree.ExtractSurface();
  ASSERT_TRUE(sim.BuildHierarchy(true));
  sim.ComputeRotations(u);
  sim.Assemble(u, false, false);
  ASSERT_EQ(static_cast<int>(sim.elementDistinctMatrix.size()), sim.cellCount[u]);
  EXPECT_EQ(ElementsNotInTable(sim), 0);
  // the cut split the elements it crossed into one per side
  EXPECT_GT(sim.cellCount[u], elementsBefore);
}

}  // namespace
