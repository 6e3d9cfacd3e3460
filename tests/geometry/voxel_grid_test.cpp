/*
 * Tests VoxelGrid, which keeps per-voxel signed distance records with a direction and an inside
 * flag. It also keeps seed vectors with a bit mask marking which voxels have one. Tests cover how
 * surface samples set seeds, the sweep that fills records from an inside mask, and trilinear
 * sampling with and without corner masking. Distances on bundled scenes are compared with exact
 * mesh distances. The incremental wavefront update after a cut is compared with a fresh sweep,
 * across thread counts, and against a grid copied from its records and queues alone. The text dump
 * format is checked last.
 */
#include "geometry/voxel_grid.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "geometry/octree.h"
#include "support/geometry_reference.h"
#include "support/octree_scene.h"
#include "support/temp_folder.h"

namespace {

// Bit i is stored 64 to a word: i = 70 lies in word 1, bit 6.
bool HasSeed(const VoxelGrid& grid, int32_t i) { return (grid.hasSeed[i >> 6] >> (i & 63)) & 1; }

std::vector<uint64_t> Bits(int32_t count, std::initializer_list<int32_t> set) {
  std::vector<uint64_t> bits((count + 63) / 64, 0);
  for (int32_t i : set) bits[i >> 6] |= uint64_t(1) << (i & 63);
  return bits;
}

TEST(VoxelGrid, SurfaceSamplesKeepTheShortestTangentPlaneVector) {
  // The second argument names the axis along which the sample lies at the given offset. The seed
  // is the shortest vector to the plane through that point with the given normal.
  VoxelGrid grid(Vec3i(2, 2, 2), Vec3d(1, 1, 1));
  grid.AddSurfaceSample(0, 0, 0.3, Vec3d(1, 0, 0));
  EXPECT_EQ(grid.seeds[0], Vec3d(0.3, 0, 0));
  const double r = 1 / std::sqrt(2.0);
  // The point 0.3 along x on a plane with normal (r, r, 0) gives 0.3 · r · (r, r, 0) = (0.15,
  // 0.15, 0).
  grid.AddSurfaceSample(1, 0, 0.3, Vec3d(r, r, 0));
  EXPECT_NEAR(grid.seeds[1].x, 0.15, 1e-12);
  EXPECT_NEAR(grid.seeds[1].y, 0.15, 1e-12);
  // longer candidates leave the seed, shorter ones replace it
  grid.AddSurfaceSample(0, 1, -0.4, Vec3d(0, -1, 0));
  EXPECT_EQ(grid.seeds[0], Vec3d(0.3, 0, 0));
  grid.AddSurfaceSample(0, 2, 0.2, Vec3d(0, 0, 1));
  EXPECT_EQ(grid.seeds[0], Vec3d(0, 0, 0.2));
  // a zero or non-finite normal names no plane and is ignored
  grid.AddSurfaceSample(2, 0, 0.3, Vec3d(0, 0, 0));
  grid.AddSurfaceSample(3, 0, 0.3, Vec3d(std::nan(""), 0, 0));
  EXPECT_FALSE(HasSeed(grid, 2));
  EXPECT_FALSE(HasSeed(grid, 3));
  // A seed left unset must still hold finite values.
  EXPECT_TRUE(IsFinite(grid.seeds[2]));
}

TEST(VoxelGrid, LoneInsideVoxelTakesTheFirstNeighbourTried) {
  // Voxel size 0.5 in x makes the two x neighbours the nearest at 0.5. Both are equally near, so
  // whichever is tried first decides.
  VoxelGrid grid(Vec3i(3, 3, 3), Vec3d(0.5, 2, 3));
  const int32_t centre = grid.Index(1, 1, 1);
  grid.SetInside(Bits(27, {centre}));
  grid.ComputeBySweeping();
  // the -x neighbour of the first sub-sweep wins; equal lengths never replace
  EXPECT_EQ(grid.records[centre].direction, Vec3d(-1, 0, 0));
  // Inside voxels carry negative distances; outside voxel 0 stays at 0.
  EXPECT_FLOAT_EQ(grid.records[centre].distance, -0.5f);
  EXPECT_TRUE(grid.referenceRecords[centre].inside);
  EXPECT_EQ(grid.records[0].distance, 0.0f);
}

TEST(VoxelGrid, SamplingInterpolatesAndRespectsTheRange) {
  VoxelGrid grid(Vec3i(3, 2, 2), Vec3d(1, 1, 1));
  for (int i = 0; i < grid.VoxelCount(); ++i) {
    // i % 3 is the x index in a 3-wide grid, so the middle layer is -3 and the outer layers are
    // -1.
    grid.records[i].distance = (i % 3) == 1 ? -3.0f : -1.0f;  // layer x = 1 at -3, the others at -1
    grid.records[i].direction = Vec3d(0, 0, 1);
  }
  double d = 0;
  Vec3d dir;
  // Voxel centres sit at x = 0.5, 1.5 and 2.5, so x = 1 weighs -1 and -3 equally, giving -2.
  EXPECT_TRUE(grid.Sample(Vec3d(1.0, 1.0, 1.0), d, dir));  // halfway between x = 0 and 1
  EXPECT_DOUBLE_EQ(d, -2.0);
  EXPECT_EQ(dir, Vec3d(0, 0, 1));
  // the last half voxel before the upper end has no cell to interpolate in
  EXPECT_FALSE(grid.Sample(Vec3d(2.6, 1.0, 1.0), d, dir));
  EXPECT_FALSE(grid.Sample(Vec3d(0.4, 1.0, 1.0), d, dir));
  EXPECT_FALSE(grid.Sample(Vec3d(std::nan(""), 1.0, 1.0), d, dir));
  EXPECT_FALSE(grid.Sample(Vec3d(1e300, 1.0, 1.0), d, dir));
  // masked corners inside the body count as outside: the x = 1 layer flips to +3
  const bool mask[8] = {true, false, true, false, true, false, true, false};
  // At x = 0.75 the weights are 0.75 and 0.25, so -1 · 0.75 + 3 · 0.25 = 0.
  EXPECT_TRUE(grid.SampleMasked(mask, Vec3d(0.75, 1.0, 1.0), d, dir));
  EXPECT_DOUBLE_EQ(d, 0.0);
  // At x = 1.25 the weights are 0.25 and 0.75, giving 2.0. This positive value comes back with
  // false and with the direction reversed.
  EXPECT_FALSE(grid.SampleMasked(mask, Vec3d(1.25, 1.0, 1.0), d, dir));
  EXPECT_DOUBLE_EQ(d, 2.0);
  EXPECT_EQ(dir, Vec3d(0, 0, -1));
}

// Every inside voxel is checked; under the address sanitizer, whose checks
// make the brute-force reference ten times slower, every seventh.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kDistanceCheckStride = 7;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kDistanceCheckStride = 7;
#else
constexpr int kDistanceCheckStride = 1;
#endif
#else
constexpr int kDistanceCheckStride = 1;
#endif

// The distance field of a bundled scene against exact distances to the mesh.
class DistanceFieldTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DistanceFieldTest, InsideDistancesAreWithinOneVoxelDiagonal) {
  OctreeScene scene;
  ASSERT_TRUE(LoadOctreeScene(BundledScenePath(GetParam()), scene, nullptr));
  const VoxelGrid& grid = *scene.octree->voxelGrid;
  const double diagonal = Length(scene.voxelSize);
  const MeshDistance exact(scene.mesh, 4 * diagonal);
  int checked = 0, wrong = 0;
  for (int32_t i = 0; i < grid.VoxelCount(); i += kDistanceCheckStride) {
    if (!grid.records[i].inside) continue;
    // x varies fastest, then y, then z, matching how records are indexed.
    const int x = i % grid.resolution.x, y = (i / grid.resolution.x) % grid.resolution.y,
              z = i / (grid.resolution.x * grid.resolution.y);
    const Vec3d centre = Mul(Vec3d(x + 0.5, y + 0.5, z + 0.5), scene.voxelSize);
    const double field = -grid.records[i].distance;
    // Exact distances are only needed up to radius, because anything farther already counts as
    // wrong.
    const double radius = field + diagonal;
    const double d = exact.DistanceWithin(centre, radius);
    ++checked;
    // The field passes when the exact distance lies within one voxel diagonal of it on either
    // side.
    if (d > radius || d < field - diagonal) ++wrong;
  }
  // At least 100 checked voxels keep the test meaningful under the stride of 7.
  EXPECT_GT(checked, 100);
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Scenes, DistanceFieldTest, ::testing::Values("LiverScene.txt", "SphereScene.txt", "BeamScene.txt"));

TEST(VoxelGrid, WavefrontFromACutMatchesAFreshSweepAndIsThreadIndependent) {
  OctreeScene scene;
  ASSERT_TRUE(LoadOctreeScene(BundledScenePath("SphereScene.txt"), scene, nullptr));
  Octree& octree = *scene.octree;
  VoxelGrid& grid = *octree.voxelGrid;
  // nothing enqueued: nothing changes
  const std::vector<VoxelRecord> before = grid.records;
  grid.UpdateByWavefront();
  // The records are compared byte for byte, so any change at all would show.
  EXPECT_EQ(std::memcmp(before.data(), grid.records.data(), before.size() * sizeof(VoxelRecord)), 0);

  // a planar cut through the middle seeds new surface
  const Vec3f c = Vec3f(octree.meshBoxHalfExtent);
  const float r = 2 * c.x;
  // The triangle reaches past the box, so it cuts the sphere right through around y = c.y.
  octree.InsertCutTriangle(Vec3f(-r, c.y + 0.3f * c.y, -r), Vec3f(3 * r, c.y + 0.1f * c.y, -r), Vec3f(c.x, c.y, 3 * r), 1);
  ASSERT_FALSE(grid.indexQueue.empty());
  // Both copies are taken after the insertion and before any update, so all three grids start from
  // the same records and queues.
  VoxelGrid twoThreads = grid;
  VoxelGrid swept = grid;
  omp_set_num_threads(1);
  grid.UpdateByWavefront();
  omp_set_num_threads(2);
  twoThreads.UpdateByWavefront();
  EXPECT_EQ(std::memcmp(grid.records.data(), twoThreads.records.data(), grid.records.size() * sizeof(VoxelRecord)), 0);
  // Every touched bit is cleared once the update ends.
  for (uint64_t word : grid.touched) EXPECT_EQ(word, 0u);

  // The copy's distances and directions are cleared while its inside flags are kept, so the sweep
  // computes the field from scratch.
  for (VoxelRecord& record : swept.records) {
    record.distance = 0;
    record.direction = Vec3d();
  }
  swept.ComputeBySweeping();
  const double diagonal = Length(scene.voxelSize);
  int closer = 0;
  for (int32_t i = 0; i < grid.VoxelCount(); ++i) {
    if (!grid.records[i].inside) continue;
    EXPECT_NEAR(grid.records[i].distance, swept.records[i].distance, diagonal) << i;
    closer += grid.records[i].distance > before[i].distance;
    // Inside distances are negative, so a new surface can only raise them toward zero.
    EXPECT_GE(grid.records[i].distance, before[i].distance - 1e-6) << "a cut never moves the surface away";
  }
  EXPECT_GT(closer, 100);
}

TEST(VoxelGrid, WavefrontsOfLaterCutsStartFromTheRecordsAlone) {
  OctreeScene scene;
  ASSERT_TRUE(LoadOctreeScene(BundledScenePath("SphereScene.txt"), scene, nullptr));
  Octree& octree = *scene.octree;
  VoxelGrid& grid = *octree.voxelGrid;
  const Vec3f c = Vec3f(octree.meshBoxHalfExtent);
  const float r = 2 * c.x;
  // crossing cuts: the second front runs over voxels the first one reached
  octree.InsertCutTriangle(Vec3f(-r, c.y, -r), Vec3f(3 * r, 1.1f * c.y, -r), Vec3f(c.x, c.y, 3 * r), 1);
  grid.UpdateByWavefront();
  octree.InsertCutTriangle(Vec3f(c.x, -r, -r), Vec3f(1.2f * c.x, 3 * r, -r), Vec3f(0.9f * c.x, c.y, 3 * r), 2);
  ASSERT_FALSE(grid.indexQueue.empty());
  // a grid that never ran a wavefront, holding the same records, seeds and queue
  VoxelGrid fresh(grid.resolution, grid.voxelSize);
  fresh.records = grid.records;
  fresh.hasSeed = grid.hasSeed;
  fresh.seeds = grid.seeds;
  fresh.touched = grid.touched;
  fresh.indexQueue = grid.indexQueue;
  fresh.coordinateQueue = grid.coordinateQueue;
  grid.UpdateByWavefront();
  fresh.UpdateByWavefront();
  EXPECT_EQ(std::memcmp(grid.records.data(), fresh.records.data(), grid.records.size() * sizeof(VoxelRecord)), 0);
}

TEST(VoxelGrid, WriteTextDumpsTheMaintainedRecords) {
  VoxelGrid grid(Vec3i(2, 1, 1), Vec3d(0.5, 0.25, 0.125));
  grid.SetInside(Bits(2, {1}));
  grid.records[1].distance = -0.25f;
  grid.records[1].direction = Vec3d(1, 0, 0);
  TempFolder folder;
  ASSERT_TRUE(grid.WriteText(folder.WideFile("field.txt")));
  // After the resolution and voxel size, each voxel contributes its distance, direction and inside
  // flag, in index order.
  EXPECT_EQ(TempFolder::Read(folder.File("field.txt")), "2 1 1\t0.5 0.25 0.125\t0\t0 0 0\t0\t-0.25\t1 0 0\t1\t");
  // Writing into a folder that does not exist must fail and return false.
  EXPECT_FALSE(grid.WriteText(folder.WideFile("missing/field.txt")));
}

}  // namespace
