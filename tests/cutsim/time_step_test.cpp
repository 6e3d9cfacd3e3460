/*
 * Checks the elastic time step against properties it must keep. A body at rest, or one moved
 * rigidly, stays where it is. The assembled stiffness gives no force for rigid motions across
 * hanging corners. Fixed vertices hold through every V-cycle, and one and two threads give
 * bit-identical steps. Further tests cover the polar rotation fallback on degenerate matrices,
 * elements without corner mass, and the corner gradient fit. Most tests work on the simulation
 * level, numEmbeddedLevels.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "support/cutsim_body.h"

namespace {

// Largest |x - X| over the simulation level.
double LargestDisplacement(const CutSim& sim) {
  int u = sim.numEmbeddedLevels;
  double worst = 0;
  for (int i = 0; i < sim.vertexCount[u]; ++i) worst = std::max(worst, Length(sim.vertexX[u][i] - sim.RestPosition(u, i)));
  return worst;
}

// One full step. The copy into the octree matters to the thread test, which also compares the leaf
// corners held by the octree.
void Step(CutSim& sim) {
  sim.PrepareTimeStep();
  sim.SolveExtended();
  sim.CopyVertexPositionsIntoOctree();
}

// Rodrigues' formula: cos θ I + (1 − cos θ) n nᵀ fills the loop, then the sin θ cross-product
// terms are added. For example, axis z and angle π/2 give R(0,1) = −1 and R(1,0) = 1, which maps x
// onto y. The axis is normalized first, so {1, 2, 3} is accepted as it is.
Mat3d RotationAbout(const Vec3d& axis, double angle) {
  Vec3d n = Normalize(axis);
  double c = std::cos(angle), s = std::sin(angle);
  Mat3d R;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) R(i, j) = (1 - c) * n[i] * n[j] + (i == j ? c : 0.0);
  }
  R(0, 1) -= s * n.z;
  R(0, 2) += s * n.y;
  R(1, 0) += s * n.z;
  R(1, 2) -= s * n.x;
  R(2, 0) -= s * n.y;
  R(2, 1) += s * n.x;
  return R;
}

// The sphere has interior leaves of 8 voxels, so its simulation level mixes
// element sizes and has hanging corners.
std::unique_ptr<SimBody> SphereWithoutGravity() {
  return LoadSceneBody("SphereScene.txt", {{L"GRAVITY", L"0 0 0"}});
}

// With no gravity and no initial motion, a hundred steps may drift by no more than 1e-10 of the
// body diagonal, so round-off must not build up.
TEST(TimeStep, BodyAtRestStaysAtRest) {
  auto body = SphereWithoutGravity();
  ASSERT_TRUE(body);
  for (int step = 0; step < 100; ++step) Step(*body->sim);
  EXPECT_LT(LargestDisplacement(*body->sim), 1e-10 * BodyDiagonal(*body->sim));
}

TEST(TimeStep, RigidlyRotatedBodyAtRestStaysThere) {
  auto body = SphereWithoutGravity();
  ASSERT_TRUE(body);
  CutSim& sim = *body->sim;
  int u = sim.numEmbeddedLevels;
  Mat3d R = RotationAbout({1, 2, 3}, 0.8);
  Vec3d shift(0.05, -0.02, 0.1);
  // Setting current and previous positions to the same rotated shape means zero velocity. Each
  // element must then report R to 1e-9, and no vertex may move.
  for (int i = 0; i < sim.vertexCount[u]; ++i) {
    Vec3d x = MulVec(R, sim.RestPosition(u, i)) + shift;
    sim.vertexX[u][i] = x;
    sim.vertexPreviousX[u][i] = x;
  }
  std::vector<Vec3d> start(sim.vertexCount[u]);
  for (int i = 0; i < sim.vertexCount[u]; ++i) start[i] = sim.vertexX[u][i];
  for (int step = 0; step < 20; ++step) Step(sim);
  for (int e = 0; e < sim.cellCount[u]; ++e) {
    for (int k = 0; k < 9; ++k) ASSERT_NEAR(sim.cellRotation[u][e].m[k], R.m[k], 1e-9) << e;
  }
  double worst = 0;
  for (int i = 0; i < sim.vertexCount[u]; ++i) worst = std::max(worst, Length(sim.vertexX[u][i] - start[i]));
  EXPECT_LT(worst, 1e-9 * BodyDiagonal(sim));
}

// Translations and infinitesimal rotations produce no elastic force, also
// where hanging corners spread element blocks over the host's corners.
TEST(Assemble, StiffnessAnnihilatesRigidMotionsAcrossHangingCorners) {
  auto body = SphereWithoutGravity();
  ASSERT_TRUE(body);
  CutSim& sim = *body->sim;
  int u = sim.numEmbeddedLevels;
  int hanging = 0;
  for (uint8_t bits : sim.hangingCorners[u]) hanging += bits != 0;
  ASSERT_GT(hanging, 0);
  // Inertia is turned off before PrepareTimeStep, so the system holds only stiffness. The
  // rigid-motion check then measures the elastic force alone.
  sim.inertiaEnabled = false;
  sim.PrepareTimeStep();
  // PrepareTimeStep has already run, so the matrix stays fixed while both modes are tried.
  // Cross(spin, X) is the linearised rotation, which a linear stiffness maps to zero just as it
  // does a translation.
  Vec3d translation(0.01, -0.02, 0.03), spin(0.01, 0.02, -0.015);
  // The tolerance is taken relative to the largest right-hand side, not as an absolute number.
  double bScale = 0;
  for (const LevelVertex& v : sim.levelVertices[u]) bScale = std::max(bScale, Length(v.b));
  for (int mode = 0; mode < 2; ++mode) {
    for (int i = 0; i < sim.vertexCount[u]; ++i) {
      Vec3d X = sim.RestPosition(u, i);
      sim.vertexX[u][i] = X + (mode == 0 ? translation : Cross(spin, X));
    }
    sim.ComputeResidual(u);
    // b = K X (no gravity, no inertia), so the residual is -K (x - X)
    for (int i = 0; i < sim.vertexCount[u]; ++i) ASSERT_LT(Length(sim.levelVertices[u][i].r), 1e-10 * bScale) << mode << " " << i;
  }
}

TEST(TimeStep, FixedVerticesKeepTheirPositionAfterEveryVCycle) {
  auto body = LoadSceneBody("LiverScene.txt");
  ASSERT_TRUE(body);
  CutSim& sim = *body->sim;
  int u = sim.numEmbeddedLevels;
  std::vector<int> fixed;
  for (int i = 0; i < sim.vertexCount[u]; ++i) {
    if (sim.vertexFixed[u][i]) fixed.push_back(i);
  }
  // At least one fixed vertex is needed, or the checks below would pass with nothing to test.
  ASSERT_FALSE(fixed.empty());
  std::vector<Vec3d> position, previous;
  for (int i : fixed) {
    position.push_back(sim.vertexX[u][i]);
    previous.push_back(sim.vertexPreviousX[u][i]);
  }
  for (int step = 0; step < 5; ++step) {
    sim.PrepareTimeStep();
    for (int cycle = 0; cycle < 2; ++cycle) {
      // Two pre-smoothing sweeps and one post-smoothing sweep. Equality is exact and is checked
      // after each cycle, not only at the end of the step.
      sim.VCycle(2, 1);
      for (size_t n = 0; n < fixed.size(); ++n) ASSERT_EQ(sim.vertexX[u][fixed[n]], position[n]) << step;
    }
  }
  // fixed vertices are skipped by the right-hand side: x^- is not shifted
  for (size_t n = 0; n < fixed.size(); ++n) EXPECT_EQ(sim.vertexPreviousX[u][fixed[n]], previous[n]);
  // The free vertices must have moved, so fixed vertices stay put while the solve is doing work.
  EXPECT_GT(LargestDisplacement(sim), 1e-4);
}

// After four steps, the simulation positions and corner 7 of every octree leaf must match bit for
// bit, whatever the number of threads. The thread count is set to two when the test ends.
TEST(TimeStep, StepsAreIdenticalOnOneAndTwoThreads) {
  std::vector<Vec3d> result[2];
  for (int threads = 1; threads <= 2; ++threads) {
    omp_set_num_threads(threads);
    auto body = LoadSceneBody("SphereScene.txt");
    ASSERT_TRUE(body);
    for (int step = 0; step < 4; ++step) Step(*body->sim);
    for (const Vec3d& x : body->sim->vertexX[body->sim->numEmbeddedLevels]) result[threads - 1].push_back(x);
    for (const auto& depth : body->octree->cells) {
      for (const OctreeCell& c : depth) {
        if (c.leaf) result[threads - 1].push_back(c.corners[7]);
      }
    }
  }
  omp_set_num_threads(2);
  ASSERT_EQ(result[0].size(), result[1].size());
  for (size_t n = 0; n < result[0].size(); ++n) ASSERT_EQ(result[0][n], result[1][n]) << n;
}

// A reflection (negative determinant), a flattened matrix (zero determinant), a NaN entry and the
// zero matrix must each return the identity exactly.
TEST(ComputeRotations, DegenerateDeformationsKeepTheUnrotatedFrame) {
  const double nan = std::nan("");
  Mat3d inverted = Mat3d::Identity();
  inverted(0, 0) = -1;
  Mat3d flattened = Mat3d::Identity();
  flattened(2, 2) = 0;
  Mat3d broken = Mat3d::Identity();
  broken(1, 2) = nan;
  Mat3d sheared = Mat3d::Identity();
  sheared(0, 1) = 3.0;
  for (const Mat3d& F : {inverted, flattened, broken, Mat3d()}) {
    Mat3d R = PolarRotation(F);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(R.m[k], Mat3d::Identity().m[k]);
  }
  // a plain rotation with stretch comes back as the rotation
  Mat3d rotation = RotationAbout({0, 0, 1}, 0.5);
  Mat3d stretched = rotation;
  // Scaling column 0 by 1.3 is the product R · diag(1.3, 1, 1), whose polar rotation is R.
  for (int i = 0; i < 3; ++i) stretched(i, 0) *= 1.3;
  Mat3d R = PolarRotation(stretched);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(R.m[k], rotation.m[k], 1e-3);
  Mat3d shearedR = PolarRotation(sheared);
  // For the sheared matrix, only the upper 2×2 determinant is checked: it must be near one, as for
  // a rotation about z.
  EXPECT_NEAR(shearedR(0, 0) * shearedR(1, 1) - shearedR(0, 1) * shearedR(1, 0), 1.0, 0.1);
}

TEST(ComputeRotations, ElementWithoutCornerMassIsNotRotated) {
  auto body = SphereWithoutGravity();
  ASSERT_TRUE(body);
  CutSim& sim = *body->sim;
  int u = sim.numEmbeddedLevels;
  int element = sim.cellCount[u] / 2;
  Mat3d R = RotationAbout({0, 1, 0}, 0.3);
  for (int i = 0; i < sim.vertexCount[u]; ++i) sim.vertexX[u][i] = MulVec(R, sim.RestPosition(u, i));
  CornerStencil stencil;
  // The mass of every vertex that any corner stencil of the element draws on is zeroed.
  // ComputeRotations then keeps the identity for that element, while element 0 still recovers R.
  for (int k = 0; k < 8; ++k) {
    sim.CornerRepresentation(u, element, k, stencil);
    for (int n = 0; n < stencil.count; ++n) sim.vertexMass[u][stencil.vertex[n]] = 0;
  }
  sim.ComputeRotations(u);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(sim.cellRotation[u][element].m[k], Mat3d::Identity().m[k]);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(sim.cellRotation[u][0].m[k], R.m[k], 1e-9);
}

}  // namespace

namespace {

TEST(ComputeRotations, GradientIsExactForLinearFieldsAndTheCentreGradientForEqualMasses) {
  const double length[3] = {0.5, 1.0, 2.0};
  Mat3d G;
  const double entries[9] = {0.1, -0.3, 0.2, 0.05, 0.4, -0.1, 0.3, 0.2, -0.25};
  for (int k = 0; k < 9; ++k) G.m[k] = entries[k];
  Vec3d linear[8], bent[8];
  for (int c = 0; c < 8; ++c) {
    Vec3d X(((c >> 0) & 1) * length[0], ((c >> 1) & 1) * length[1], ((c >> 2) & 1) * length[2]);
    linear[c] = MulVec(G, X) + Vec3d(1, 2, 3);
    bent[c] = linear[c] + Vec3d(0.3 * (c == 5), -0.2 * (c == 2), 0.1 * (c == 7));
  }
  // unequal masses, as at the surface: the fit stays exact
  const double surface[8] = {1.0, 0.5, 0.25, 0.125, 0.5, 0.25, 0.125, 0.0625};
  // Surface-like masses that differ per corner still fit a linear field G X + c exactly.
  Mat3d fitted = CornerDisplacementGradient(surface, linear, length);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(fitted.m[k], G.m[k], 1e-12);
  // equal masses: the trilinear field's gradient at the element centre
  const double equal[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  Mat3d centre = CornerDisplacementGradient(equal, bent, length);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double expected = 0;
      for (int c = 0; c < 8; ++c) {
        // At the element centre, the trilinear basis derivative is ±1/length[j], halved for each
        // of the two other axes. For example, length 2 along z gives ±0.125.
        double derivative = (((c >> j) & 1) ? 1.0 : -1.0) / length[j];
        for (int a = 0; a < 3; ++a) {
          if (a != j) derivative *= 0.5;
        }
        expected += bent[c][i] * derivative;
      }
      EXPECT_NEAR(centre(i, j), expected, 1e-12) << i << j;
    }
  }
}

}  // namespace
