#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "geometry/octree.h"
#include "geometry/octree_validation.h"
#include "support/geometry_meshes.h"
#include "support/octree_scene.h"

namespace {

// Every finest cell with a block still to contour is on the octree's list.
std::string UnlistedUndoneCell(const Octree& octree) {
  if (octree.wholeSurfaceChanged) return "";
  std::vector<int32_t> listed = octree.surfaceChangedCells;
  std::sort(listed.begin(), listed.end());
  const std::vector<OctreeCell>& finest = octree.cells[octree.FinestLevel()];
  for (int32_t cell = 0; cell < static_cast<int32_t>(finest.size()); ++cell) {
    const bool undone = std::count(std::begin(finest[cell].cornerDone), std::end(finest[cell].cornerDone), false) > 0;
    if (undone && !std::binary_search(listed.begin(), listed.end(), cell)) return "cell " + std::to_string(cell);
  }
  return "";
}

// The triangles a local extraction kept and made must be those a pass over
// every finest cell makes from the same blocks: same vertices, order and tags.
void ExpectTrianglesOfAFullPass(Octree& octree, const std::string& when) {
  const std::vector<int32_t> triangles = octree.surfaceTriangles;
  const std::vector<int32_t> tags = octree.surfaceTriangleTag;
  const std::vector<int32_t> adjacency = octree.vertexTriangles;
  const size_t vertices = octree.surfaceVertexCell.size();
  octree.wholeSurfaceChanged = true;  // every block is done: only the triangles are made again
  octree.ExtractSurface();
  EXPECT_EQ(octree.surfaceVertexCell.size(), vertices) << when;
  EXPECT_TRUE(octree.surfaceTriangles == triangles) << when;
  EXPECT_TRUE(octree.surfaceTriangleTag == tags) << when;
  EXPECT_TRUE(octree.vertexTriangles == adjacency) << when;
}

// Two triangles of the rectangle spanned by corner and the edges u and v.
void InsertRectangle(Octree& octree, const Vec3f& corner, const Vec3f& u, const Vec3f& v, int32_t tag) {
  octree.InsertCutTriangle(corner, corner + u, corner + u + v, tag);
  octree.InsertCutTriangle(corner, corner + u + v, corner + v, tag);
}

TEST(SurfaceChangeTracking, LocalExtractionsMatchFullPassesThroughSlitsAndRefinedCuts) {
  // a box whose interior holds coarse leaves: the cuts refine them, append
  // finest cells and give old cells new neighbours
  SurfaceMesh mesh = MakeBox(Vec3f(0, 0, 0), Vec3f(31.6f, 31.6f, 31.6f));
  Octree octree;
  ASSERT_TRUE(octree.BuildFromMesh(mesh, Vec3d(1, 1, 1), 10, nullptr));
  octree.ExtractSurface();
  struct Cut {
    Vec3f corner, u, v;
  };
  const Cut cuts[] = {
      {{15.3f, -1, -1}, {0, 18, 0}, {0.7f, 0, 34}},    // a slit halfway through in y
      {{-1, 20.6f, -1}, {20, 0, 0}, {0, 0.4f, 34}},    // a slit meeting the first
      {{15.3f, -1, -1}, {0, 18, 0}, {0.7f, 0, 34}},    // the first again: nothing new severed
      {{-1, -1, 9.45f}, {34, 0, 0}, {0, 34, 0.3f}},    // right through
  };
  int tag = 1;
  for (const Cut& cut : cuts) {
    const size_t finestCells = octree.cells[octree.FinestLevel()].size();
    InsertRectangle(octree, cut.corner, cut.u, cut.v, tag++);
    ASSERT_EQ(ValidateOctree(octree), "");
    EXPECT_EQ(UnlistedUndoneCell(octree), "") << "cut " << tag - 1;
    std::vector<int32_t> listed = octree.surfaceChangedCells;
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    EXPECT_LT(listed.size(), octree.cells[octree.FinestLevel()].size()) << "a cut lists part of the cells";
    octree.ExtractSurface();
    EXPECT_TRUE(octree.surfaceChangedCells.empty());
    ExpectTrianglesOfAFullPass(octree, "cut " + std::to_string(tag - 1));
    if (tag == 2) {
      EXPECT_GT(octree.cells[octree.FinestLevel()].size(), finestCells) << "the cut refines";
    }
  }
}

TEST(SurfaceChangeTracking, LiverStrokesExtractLocallyAsAFullPassWould) {
  OctreeScene scene;
  ASSERT_TRUE(LoadOctreeScene(BundledScenePath("LiverScene.txt"), scene, nullptr));
  Octree& octree = *scene.octree;
  const Vec3f e = Vec3f(octree.meshBoxHalfExtent) * 2.0f;
  for (int stroke = 0; stroke < 3; ++stroke) {
    const float y = 0.3f + 0.2f * stroke;
    for (int segment = 0; segment < 4; ++segment) {
      const float x0 = e.x * (0.2f + 0.15f * segment), x1 = x0 + 0.15f * e.x;
      InsertRectangle(octree, Vec3f(x0, y * e.y, -0.1f * e.z), Vec3f(x1 - x0, 0.03f * e.y, 0),
                      Vec3f(0, 0, 0.7f * e.z), stroke + 1);
    }
    EXPECT_EQ(UnlistedUndoneCell(octree), "") << stroke;
    octree.ExtractSurface();
    ExpectTrianglesOfAFullPass(octree, "stroke " + std::to_string(stroke));
  }
}

TEST(SurfaceChangeTracking, InvalidatedSurfaceIsContouredAnewInFull) {
  SurfaceMesh mesh = MakeBox(Vec3f(0, 0, 0), Vec3f(23.6f, 23.6f, 23.6f));
  Octree octree;
  ASSERT_TRUE(octree.BuildFromMesh(mesh, Vec3d(1, 1, 1), 10, nullptr));
  EXPECT_TRUE(octree.wholeSurfaceChanged) << "the first extraction passes over every cell";
  octree.ExtractSurface();
  const size_t vertices = octree.surfaceVertexCell.size();
  const std::vector<int32_t> tags = octree.surfaceTriangleTag;
  octree.InvalidateSurface();
  octree.ExtractSurface();
  // every block with surface gets a new vertex; the triangles name the new ones
  EXPECT_EQ(octree.surfaceVertexCell.size(), 2 * vertices);
  EXPECT_EQ(octree.surfaceTriangleTag, tags);
  EXPECT_GE(*std::min_element(octree.surfaceTriangles.begin(), octree.surfaceTriangles.end()),
            static_cast<int32_t>(vertices));
}

}  // namespace
