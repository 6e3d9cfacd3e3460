/*
 * Tests the octree's dual contouring surface extraction on bundled scenes and on generated boxes.
 * Each test builds an octree from a mesh and extracts a surface. Some then insert cut triangles,
 * check the octree with ValidateOctree and extract again. Checks cover closure and orientation,
 * enclosed volume, distance to the input mesh, sharp box features, the number of connected pieces,
 * and cut tags and normals. Further tests check that an incremental extraction matches a fresh one
 * after InvalidateSurface, that the vertex-to-triangle adjacency is consistent, that positions
 * follow moved cell corners, and that a side severed without a recorded change never yields a
 * negative index.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

#include "geometry/octree.h"
#include "geometry/octree_validation.h"
#include "support/geometry_meshes.h"
#include "support/geometry_reference.h"
#include "support/octree_scene.h"

namespace {

// Two triangles of the rectangle spanned by corner and the edges u and v.
void InsertRectangle(Octree& octree, const Vec3f& corner, const Vec3f& u, const Vec3f& v, int32_t tag) {
  // Both triangles share the diagonal from corner to corner + u + v and run corner, u, u + v, v in
  // the same turning sense, so the rectangle has one orientation.
  octree.InsertCutTriangle(corner, corner + u, corner + u + v, tag);
  octree.InsertCutTriangle(corner, corner + u + v, corner + v, tag);
}

// Cuts placed by fractions of the body's box: a slit halfway through, an
// L-shaped slit with a concave corner in its rim, and a slanted cut right
// through near one end.
void CutBody(Octree& octree, int step) {
  // Twice the half extent is the full box size, so each argument of at is a fraction of that size
  // on its own axis. Values of -0.1 and 1.2 reach past a range of 0 to the extent at both ends.
  const Vec3f e = Vec3f(octree.meshBoxHalfExtent) * 2.0f;
  auto at = [&](float x, float y, float z) { return Vec3f(x * e.x, y * e.y, z * e.z); };
  switch (step) {
    case 0:
      // The sheet x = 0.52 spans z from -0.1 to 1.1, past both ends, but y only from -0.1 to 0.5.
      // This leaves a slit that stops inside the body.
      InsertRectangle(octree, at(0.52f, -0.1f, -0.1f), at(0, 0.6f, 0), at(0, 0, 1.2f), 1);
      break;
    case 1:
      // Both rectangles lie in y = 0.37. One covers x 0.2 to 0.45 and z -0.1 to 0.6, the other x
      // 0.2 to 0.7 and z -0.1 to 0.35. Their union is an L with its concave corner at x 0.45, z
      // 0.35.
      InsertRectangle(octree, at(0.2f, 0.37f, -0.1f), at(0.25f, 0, 0), at(0, 0, 0.7f), 2);
      InsertRectangle(octree, at(0.2f, 0.37f, -0.1f), at(0.5f, 0, 0), at(0, 0, 0.45f), 2);
      break;
    default:
      // The u edge leans 0.05 in x over 1.2 in y and the v edge leans 0.03 in x over 1.2 in z. The
      // sheet stays near x 0.8 while crossing the whole y and z range.
      InsertRectangle(octree, at(0.8f, -0.1f, -0.1f), at(0.05f, 1.2f, 0), at(0.03f, 0, 1.2f), 3);
      break;
  }
}

class BundledSurfaceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BundledSurfaceTest, ReconstructedSurfaceIsClosedAndFollowsTheMeshBeforeAndAfterCuts) {
  OctreeScene scene;
  ASSERT_TRUE(LoadOctreeScene(BundledScenePath(GetParam()), scene, nullptr));
  Octree& octree = *scene.octree;
  ASSERT_GT(octree.surfaceTriangles.size(), 0u);
  // An empty string from the checker means no error was found.
  EXPECT_EQ(ClosedOrientedSurfaceError(octree.surfaceTriangles), "");

  const double inputVolume = EnclosedVolume(scene.mesh);
  // Volumes are compared as a ratio, so one 3% tolerance serves scenes of any size.
  EXPECT_NEAR(EnclosedVolume(octree.surfacePositions, octree.surfaceTriangles) / inputVolume, 1.0, 0.03);

  const double diagonal = Length(scene.voxelSize);
  const MeshDistance distance(scene.mesh, 2 * diagonal);
  // Only vertices that some triangle references are measured, since surfaceVertexCount may count
  // vertices no triangle uses.
  std::vector<char> used(octree.surfaceVertexCount, 0);
  for (int32_t v : octree.surfaceTriangles) used[v] = 1;
  int far = 0;
  double worst = 0;
  for (int v = 0; v < octree.surfaceVertexCount; ++v) {
    if (!used[v]) continue;
    // The query is limited to one voxel diagonal; any vertex reported farther than that is counted
    // in far.
    const double d = distance.DistanceWithin(Vec3d(octree.surfacePositions[v]), diagonal);
    worst = std::max(worst, d);
    far += d > diagonal;
  }
  // worst is reported in units of voxel diagonals.
  EXPECT_EQ(far, 0) << "worst distance " << worst / diagonal << " voxel diagonals";

  // cut sheets have no thickness: the enclosed volume stays
  for (int step = 0; step < 3; ++step) {
    // Cuts accumulate: step 1 is inserted into an octree that already holds the slit of step 0.
    CutBody(octree, step);
    ASSERT_EQ(ValidateOctree(octree), "") << step;
    octree.ExtractSurface();
    EXPECT_EQ(ClosedOrientedSurfaceError(octree.surfaceTriangles), "") << step;
    EXPECT_NEAR(EnclosedVolume(octree.surfacePositions, octree.surfaceTriangles) / inputVolume, 1.0, 0.03) << step;
  }
  // the last cut parts the body: one more closed piece
  EXPECT_EQ(SurfaceComponentCount(octree.surfaceTriangles, octree.surfaceVertexCount), 2);
}

INSTANTIATE_TEST_SUITE_P(Scenes, BundledSurfaceTest,
                         ::testing::Values("LiverScene.txt", "BeamScene.txt", "SphereScene.txt"));

// Distance from p to the surface of the axis-aligned box [lo, hi].
double BoxSurfaceDistance(const Vec3d& p, const Vec3d& lo, const Vec3d& hi) {
  double outside = 0, inside = 1e300;
  for (int a = 0; a < 3; ++a) {
    // For p.x = 1 in [0, 5.4], below = -1 and above = -4.4, so the gap is 0 and inside takes
    // min(1, 4.4) = 1. For p.x = -2, below = 2 adds 4 to outside.
    const double below = lo[a] - p[a], above = p[a] - hi[a];
    const double gap = std::max({below, above, 0.0});
    outside += gap * gap;
    inside = std::min({inside, -below, -above});
  }
  // A positive outside sum means p is outside the box and gets the Euclidean gap; otherwise the
  // smallest distance to a face applies.
  return outside > 0 ? std::sqrt(outside) : std::max(inside, 0.0);
}

TEST(DualContouring, BoxSurfaceKeepsItsFacesEdgesAndCorners) {
  // faces between voxel centres; the error function must find the sharp edges and corners
  const Vec3d lo(0, 0, 0), hi(5.4, 4.6, 6.2);
  SurfaceMesh box = MakeBox(Vec3f(lo), Vec3f(hi));
  Octree octree;
  // Voxel size 1 with extents 5.4, 4.6 and 6.2 puts every face at a fraction of a voxel rather
  // than on a voxel boundary.
  ASSERT_TRUE(octree.BuildFromMesh(box, Vec3d(1, 1, 1), 10, nullptr));
  octree.ExtractSurface();
  EXPECT_EQ(ClosedOrientedSurfaceError(octree.surfaceTriangles), "");
  std::vector<char> isCorner(octree.surfaceVertexCount, 0);
  for (int32_t v : octree.surfaceTriangles) {
    const Vec3d p(octree.surfacePositions[v]);
    EXPECT_LT(BoxSurfaceDistance(p, lo, hi), 1e-5);
    int onFaces = 0;
    // Each axis counts when p lies on its lo or hi plane; all three at once can only happen at one
    // of the box's eight corners.
    for (int a = 0; a < 3; ++a) onFaces += std::fabs(p[a] - lo[a]) < 1e-5 || std::fabs(p[a] - hi[a]) < 1e-5;
    isCorner[v] = onFaces == 3;
  }
  EXPECT_EQ(std::count(isCorner.begin(), isCorner.end(), 1), 8);
  // The exact box volume is 5.4 · 4.6 · 6.2 = 154.008.
  EXPECT_NEAR(EnclosedVolume(octree.surfacePositions, octree.surfaceTriangles), 5.4 * 4.6 * 6.2, 1e-3);
  // each severed side gives exactly two triangles
  int severed = 0;
  // Only finest-level cells are counted; each false entry in links is one severed side.
  for (const OctreeCell& c : octree.cells[octree.FinestLevel()]) {
    for (bool link : c.links) severed += !link;
  }
  // surfaceTriangles holds three indices per triangle, so 6 indices per severed side means two
  // triangles each.
  EXPECT_EQ(octree.surfaceTriangles.size(), size_t(6 * severed));
}

// A box of 24 voxels cut by planes; tests run ExtractSurface after each change.
struct CutBox {
  // An extent of 23.6 with voxel size 1 gives the 24 voxels per axis.
  SurfaceMesh mesh = MakeBox(Vec3f(0, 0, 0), Vec3f(23.6f, 23.6f, 23.6f));
  Octree octree;
  CutBox() {
    EXPECT_TRUE(octree.BuildFromMesh(mesh, Vec3d(1, 1, 1), 10, nullptr));
    octree.ExtractSurface();
  }
  // Two triangles of the plane x = 11.3 + 0.2 y over the given y and z ranges.
  void CutPlane(float y0, float y1, float z0, float z1, int32_t tag) {
    // Over y from -5 to 30 the plane's x runs from 10.3 to 17.3, so it stays inside the box in x
    // while tilting.
    auto at = [](float y, float z) { return Vec3f(11.3f + 0.2f * y, y, z); };
    octree.InsertCutTriangle(at(y0, z0), at(y1, z0), at(y1, z1), tag);
    octree.InsertCutTriangle(at(y0, z0), at(y1, z1), at(y0, z1), tag);
  }
};

TEST(DualContouring, ThroughCutSplitsTheSurfaceIntoTwoClosedPieces) {
  CutBox box;
  const double volume = EnclosedVolume(box.octree.surfacePositions, box.octree.surfaceTriangles);
  // The y and z ranges of -5 to 30 reach past the box on all four sides, so this cut severs the
  // box completely.
  box.CutPlane(-5, 30, -5, 30, 4);
  EXPECT_EQ(ValidateOctree(box.octree), "");
  box.octree.ExtractSurface();
  const Octree& octree = box.octree;
  EXPECT_EQ(ClosedOrientedSurfaceError(octree.surfaceTriangles), "");
  EXPECT_EQ(SurfaceComponentCount(octree.surfaceTriangles, octree.surfaceVertexCount), 2);
  // Cut sheets add no thickness, so the two pieces together still enclose the uncut volume to
  // within 1%.
  EXPECT_NEAR(EnclosedVolume(octree.surfacePositions, octree.surfaceTriangles), volume, 0.01 * volume);
  // both sides of the cut carry its tag, facing away from each other
  Vec3d tagNormalSum;
  int tagged = 0;
  for (size_t t = 0; t < octree.surfaceTriangleTag.size(); ++t) {
    if (octree.surfaceTriangleTag[t] != 4) continue;
    ++tagged;
    const Vec3d a(octree.surfacePositions[octree.surfaceTriangles[3 * t]]);
    const Vec3d b(octree.surfacePositions[octree.surfaceTriangles[3 * t + 1]]);
    const Vec3d c(octree.surfacePositions[octree.surfaceTriangles[3 * t + 2]]);
    // The cross product is twice the triangle's area times its normal; sheets facing opposite ways
    // cancel in the sum.
    tagNormalSum += Cross(b - a, c - a);
    // cut vertices lie on the cut plane
    EXPECT_NEAR(a.x - 0.2 * a.y, 11.3, 1e-3);
  }
  // Each of the two tagged sheets spans at least the 24 by 24 cross-section, hence more than 2 ·
  // 24 · 24 triangles.
  EXPECT_GT(tagged, 2 * 24 * 24);
  EXPECT_LT(Length(tagNormalSum), 1e-2);
}

TEST(DualContouring, SlitKeepsOnePieceWithTwoSheetsMeetingAtItsRim) {
  CutBox box;
  // Stopping at y = 12.5 of 23.6 leaves the upper part joined, so the surface stays one piece.
  box.CutPlane(-5, 12.5f, -5, 30, 2);  // the lower half in y only
  EXPECT_EQ(ValidateOctree(box.octree), "");
  box.octree.ExtractSurface();
  EXPECT_EQ(ClosedOrientedSurfaceError(box.octree.surfaceTriangles), "");
  EXPECT_EQ(SurfaceComponentCount(box.octree.surfaceTriangles, box.octree.surfaceVertexCount), 1);
}

// Triangle corners as positions, for comparing surfaces with different vertex numbering.
std::vector<std::array<float, 9>> TriangleCorners(const Octree& octree) {
  // Sorting the corner arrays makes the result independent of vertex numbering and triangle order.
  // A triangle listing the same corners in rotated order still compares unequal.
  std::vector<std::array<float, 9>> result;
  for (size_t t = 0; t < octree.surfaceTriangles.size(); t += 3) {
    std::array<float, 9> corners;
    for (int k = 0; k < 3; ++k) {
      const Vec3f& p = octree.surfacePositions[octree.surfaceTriangles[t + k]];
      for (int a = 0; a < 3; ++a) corners[3 * k + a] = p[a];
    }
    result.push_back(corners);
  }
  std::sort(result.begin(), result.end());
  return result;
}

TEST(DualContouring, LocalUpdateAfterCutsEqualsAFullExtraction) {
  CutBox box;
  box.CutPlane(-5, 12.5f, -5, 30, 2);
  box.octree.ExtractSurface();
  // The second cut overlaps the first slit's region and is extracted incrementally on top of it.
  box.CutPlane(8, 30, 3.3f, 15.7f, 3);
  box.octree.ExtractSurface();
  const size_t vertices = box.octree.surfaceVertexCell.size();
  const auto incremental = TriangleCorners(box.octree);
  // After InvalidateSurface every vertex is computed again and appended. The vertex count grows
  // while the triangle corner positions must stay identical.
  box.octree.InvalidateSurface();
  box.octree.ExtractSurface();
  EXPECT_GT(box.octree.surfaceVertexCell.size(), vertices) << "recomputed vertices are appended";
  EXPECT_EQ(TriangleCorners(box.octree), incremental);
  // adjacency lists every triangle under each of its vertices, in increasing order
  const Octree& o = box.octree;
  // vertexTriangleStart works as offsets: vertex v's triangles sit in vertexTriangles from
  // start[v] up to start[v + 1].
  for (int v = 0; v < o.surfaceVertexCount; ++v) {
    for (int k = o.vertexTriangleStart[v]; k < o.vertexTriangleStart[v + 1]; ++k) {
      const int t = o.vertexTriangles[k];
      EXPECT_TRUE(o.surfaceTriangles[3 * t] == v || o.surfaceTriangles[3 * t + 1] == v || o.surfaceTriangles[3 * t + 2] == v);
      if (k > o.vertexTriangleStart[v]) {
        EXPECT_LT(o.vertexTriangles[k - 1], t);
      }
    }
  }
  // Each triangle appears once under each of its three vertices, so the last offset equals the
  // index count, three per triangle.
  EXPECT_EQ(o.vertexTriangleStart[o.surfaceVertexCount], static_cast<int>(o.surfaceTriangles.size()));
}

TEST(DualContouring, SurfaceFollowsTheCellCorners) {
  CutBox box;
  Octree& octree = box.octree;
  const std::vector<Vec3f> rest = octree.surfacePositions;
  // trilinear embedding reproduces any affine motion of the corners exactly
  auto current = [](const Vec3d& p) { return Vec3d(2 * p.x + 0.5 * p.y + 1, p.y - 0.25 * p.z, 3 * p.z - 2); };
  auto previous = [](const Vec3d& p) { return p + Vec3d(0, 0, -1); };
  for (auto& level : octree.cells) {
    for (OctreeCell& c : level) {
      for (int k = 0; k < 8; ++k) {
        // previousCorners must be set from corners before corners is overwritten, or it would
        // receive the moved position.
        c.previousCorners[k] = previous(c.corners[k]);
        c.corners[k] = current(c.corners[k]);
      }
    }
  }
  octree.UpdateSurfacePositions();
  octree.UpdatePreviousSurfacePositions();
  for (size_t v = 0; v < rest.size(); ++v) {
    const Vec3d expected = current(Vec3d(rest[v]));
    const Vec3d expectedPrevious = previous(Vec3d(rest[v]));
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(octree.surfacePositions[v][a], expected[a], 1e-4);
      EXPECT_NEAR(octree.surfacePreviousPositions[v][a], expectedPrevious[a], 1e-4);
    }
  }
  SurfaceMesh exported;
  octree.ExportSurface(exported);
  EXPECT_EQ(exported.vertices.size(), rest.size());
  EXPECT_EQ(exported.triangles.size() * 3, octree.surfaceTriangles.size());
}

TEST(DualContouring, CornersWithoutVertexNeverBecomeTriangleIndices) {
  CutBox box;
  Octree& octree = box.octree;
  // a side severed behind the extraction's back: its blocks stay done, without vertices
  int leafLevel = -1;
  // FindLeaf writes the leaf's level into leafLevel. Refining repeats until the leaf holding (11,
  // 11, 11) is at the finest level.
  for (int leaf = octree.FindLeaf(Vec3i(11, 11, 11), &leafLevel); leafLevel < octree.FinestLevel();
       leaf = octree.FindLeaf(Vec3i(11, 11, 11), &leafLevel)) {
    ASSERT_GE(leaf, 0);
    octree.RefineLeaf(leafLevel, leaf);
  }
  octree.ExtractSurface();
  const size_t triangles = octree.surfaceTriangles.size();
  // Refinement replaces the leaf, so it is looked up again at the final level.
  OctreeCell& cell = octree.cells[leafLevel][octree.FindLeaf(Vec3i(11, 11, 11), &leafLevel)];
  // Setting the link and offset directly records no change, so the next extraction must cope with
  // a side that has no vertex.
  cell.links[1] = false;
  cell.offsets[1] = 0.2f;
  octree.ExtractSurface();
  // The triangle count stays as it was and no index may be negative.
  EXPECT_EQ(octree.surfaceTriangles.size(), triangles);
  for (int32_t v : octree.surfaceTriangles) EXPECT_GE(v, 0);
}

TEST(DualContouring, LiverStaysConsistentThroughCuts) {
  OctreeScene scene;
  ASSERT_TRUE(LoadOctreeScene(BundledScenePath("LiverScene.txt"), scene, nullptr));
  Octree& octree = *scene.octree;
  const Vec3f extent = Vec3f(octree.meshBoxHalfExtent) * 2.0f;
  // a blade stroke across the middle, segment by segment, as the edit tool makes it
  for (int segment = 0; segment < 6; ++segment) {
    // Segments run from 0.2 to 0.8 of the x extent, 0.1 each; segment 2 covers 0.4 to 0.5.
    const float x0 = extent.x * (0.2f + 0.1f * segment), x1 = x0 + 0.1f * extent.x;
    const Vec3f a(x0, 0.45f * extent.y, -0.1f * extent.z), b(x1, 0.55f * extent.y, -0.1f * extent.z);
    const Vec3f c(x0, 0.5f * extent.y, 1.1f * extent.z), e(x1, 0.6f * extent.y, 1.1f * extent.z);
    // The triangles a, b, c and c, b, e share the edge b to c and together cover the quad a, b, e,
    // c.
    octree.InsertCutTriangle(a, b, c, 1);
    octree.InsertCutTriangle(c, b, e, 1);
    ASSERT_EQ(ValidateOctree(octree), "") << segment;
    octree.ExtractSurface();
    ASSERT_EQ(ClosedOrientedSurfaceError(octree.surfaceTriangles), "") << segment;
  }
  octree.voxelGrid->UpdateByWavefront();
  int tagged = 0;
  for (int32_t tag : octree.surfaceTriangleTag) tagged += tag == 1;
  // More than 1000 tag-1 triangles are expected once the six segments are in place.
  EXPECT_GT(tagged, 1000);
}

}  // namespace
