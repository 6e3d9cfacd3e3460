// The rebuild after a cut extracts the surface and updates the distance field
// on a second thread while the model is rebuilt: the result must be the one
// of doing the three in turn, bit for bit, cut after cut.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "app/scene.h"
#include "geometry/voxel_grid.h"
#include "support/temp_folder.h"

namespace {

// Reads the bundled liver scene and appends an absolute MESH line and a coarser voxel size, so the
// copy written to the temporary folder loads its mesh from the source tree.
bool LoadLiver(TempFolder& folder, Scene& scene, std::wostringstream& log) {
  const std::string source = std::string(VARDEL_SOURCE_DIR) + "/scenes/";
  std::string text = TempFolder::Read(source + "LiverScene.txt");
  std::string meshName;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("MESH:", 0) == 0) meshName = line.substr(line.find_first_not_of(' ', 5));
  }
  // a coarser liver keeps the test quick; the rebuild is the same
  folder.Write("scene.txt", text + "\nMESH: " + source + meshName + "\nVOXEL_SIZE: 0.0044 0.0044 0.0044\n");
  if (!scene.Load(folder.WideFile("scene.txt"), 0, &log)) return false;
  // Collision detection is switched on so that cuts keep the distance field up to date; with it
  // off, the field stays stale and both scenes would trivially agree.
  scene.SetCollisionDetection(true);
  return true;
}

void Step(CutSim& sim) {
  sim.PrepareTimeStep();
  sim.SolveExtended();
  sim.CopyVertexPositionsIntoOctree();
}

// A vertical blade swept across the body at a fraction of its depth in y.
void InsertStroke(Scene& scene, int stroke) {
  const Vec3f low = scene.mesh.bboxCenter - scene.mesh.bboxHalfExtent;
  const Vec3f extent = scene.mesh.bboxHalfExtent * 2.0f;
  const float y = low.y + extent.y * (0.2f + 0.25f * stroke);
  const Vec3f a = low + Vec3f(extent.x * 0.1f, 0, extent.z * 1.2f);
  const Vec3f b = low + Vec3f(extent.x * 0.9f, 0, extent.z * 1.2f);
  const Vec3f down(0, 0, -extent.z * (0.7f + 0.1f * stroke));
  const Vec3f p0(a.x, y, a.z), p1(b.x, y + 0.05f * extent.y, b.z);
  // The id stroke + 1 gives each stroke its own tag, 1 to 3.
  scene.octree->InsertCutTriangle(p0, p1, p0 + down, stroke + 1);
  scene.octree->InsertCutTriangle(p0 + down, p1, p1 + down, stroke + 1);
}

// Compares raw bytes, so values that compare equal but differ in bits, such as 0 and -0, count as
// different. The empty case skips memcmp on empty data.
template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool SameDistanceField(const VoxelGrid& a, const VoxelGrid& b) {
  if (a.records.size() != b.records.size()) return false;
  for (size_t i = 0; i < a.records.size(); ++i) {
    const VoxelRecord& r = a.records[i];
    const VoxelRecord& s = b.records[i];
    if (std::memcmp(&r.distance, &s.distance, sizeof(float)) != 0 || r.inside != s.inside ||
        std::memcmp(&r.direction, &s.direction, sizeof(Vec3d)) != 0) {
      return false;
    }
  }
  return true;
}

// Both scenes get the same steps, stored corners and strokes, so any difference comes from how the
// rebuild is run.
TEST(CutRebuild, ConcurrentRebuildEqualsTheThreeStepsInTurn) {
  TempFolder folderA, folderB;
  Scene concurrent, inTurn;
  std::wostringstream log;
  ASSERT_TRUE(LoadLiver(folderA, concurrent, log)) << log.str();
  ASSERT_TRUE(LoadLiver(folderB, inTurn, log)) << log.str();
  for (int stroke = 0; stroke < 3; ++stroke) {
    for (Scene* scene : {&concurrent, &inTurn}) {
      for (int step = 0; step < 3; ++step) Step(*scene->cutSim);
      // Corner positions are stored before the blade is inserted, as in the other cut paths.
      scene->cutSim->StoreCornerPositionsInOctree();
      InsertStroke(*scene, stroke);
    }
    ASSERT_TRUE(concurrent.RebuildAfterCut(&log)) << log.str();
    // The reference does in turn, on one thread, the three steps that RebuildAfterCut overlaps.
    inTurn.octree->ExtractSurface();
    ASSERT_TRUE(inTurn.cutSim->BuildHierarchy(true, &log)) << log.str();
    inTurn.UpdateDistanceFieldAfterCut();

    const Octree& a = *concurrent.octree;
    const Octree& b = *inTurn.octree;
    EXPECT_EQ(a.surfaceTriangles, b.surfaceTriangles) << stroke;
    EXPECT_EQ(a.surfaceTriangleTag, b.surfaceTriangleTag) << stroke;
    EXPECT_TRUE(SameBits(a.surfacePositions, b.surfacePositions)) << stroke;
    EXPECT_TRUE(SameDistanceField(*a.voxelGrid, *b.voxelGrid)) << stroke;
    const CutSim& simA = *concurrent.cutSim;
    const CutSim& simB = *inTurn.cutSim;
    EXPECT_EQ(simA.vertexCount, simB.vertexCount) << stroke;
    for (int level = 0; level < simA.numLevels; ++level) {
      EXPECT_EQ(simA.cellVertices[level], simB.cellVertices[level]) << stroke << " " << level;
      EXPECT_TRUE(SameBits(simA.vertexX[level], simB.vertexX[level])) << stroke << " " << level;
    }
  }
  // Checks that neither scene logged an error across the three cuts.
  EXPECT_EQ(log.str().find(L"ERROR"), std::wstring::npos) << log.str();
}

}  // namespace
