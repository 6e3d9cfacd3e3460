// Element stiffness matrices, the composite table, the Galerkin matrices of
// the embedded levels, rest forces and lumped masses.
#include "cutsim/element_matrix.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <ostream>

#include "cutsim/cut_sim.h"
#include "geometry/octree.h"

namespace {

// Integral over [0, h] of two 1D linear shape functions of offsets p and q
// (0: 1 - x/h, 1: x/h), each differentiated or not.
double ShapeIntegral1D(double h, int p, int q, bool derivativeP, bool derivativeQ) {
  double sp = p ? 1.0 : -1.0, sq = q ? 1.0 : -1.0;
  if (derivativeP && derivativeQ) return sp * sq / h;
  if (derivativeP) return sp / 2.0;
  if (derivativeQ) return sq / 2.0;
  return p == q ? h / 3.0 : h / 6.0;
}

// Integral over the box of (d/dx_i N_a) * (d/dx_j N_b); the trilinear shape
// functions factor per axis, so the 3D integral is a product of 1D ones.
double GradientProductIntegral(const double h[3], int a, int b, int i, int j) {
  double product = 1.0;
  for (int axis = 0; axis < 3; ++axis) {
    int p = (a >> axis) & 1, q = (b >> axis) & 1;
    product *= ShapeIntegral1D(h[axis], p, q, axis == i, axis == j);
  }
  return product;
}

// Trilinear weight of a coarse corner k (box of edge 2, corners at 0 or 2) at
// a fine corner n of child octant j (edge 1), as in the composite table.
double OctantCornerWeight(int octant, int fineCorner, int coarseCorner) {
  double w = 1.0;
  for (int a = 0; a < 3; ++a) {
    int fine = ((octant >> a) & 1) + ((fineCorner >> a) & 1);
    int coarse = 2 * ((coarseCorner >> a) & 1);
    w *= (2 - std::abs(fine - coarse)) / 2.0;
  }
  return w;
}

}  // namespace

ElementMatrix ComputeVoxelStiffness(double hx, double hy, double hz, double E, double nu) {
  double lambda = E * nu / ((1.0 - 2.0 * nu) * (1.0 + nu));
  double mu = E / (2.0 * (1.0 + nu));
  const double h[3] = {hx, hy, hz};
  ElementMatrix K;
  for (int a = 0; a < 8; ++a) {
    for (int b = 0; b < 8; ++b) {
      double* block = K.Block(a, b);
      double laplace = 0;
      for (int k = 0; k < 3; ++k) laplace += GradientProductIntegral(h, a, b, k, k);
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          // lambda div(u) div(v) + mu (grad u : grad v + grad u : grad v^T)
          double value = lambda * GradientProductIntegral(h, a, b, i, j) +
                         mu * GradientProductIntegral(h, a, b, j, i);
          if (i == j) value += mu * laplace;
          block[3 * i + j] = value;
        }
      }
    }
  }
  return K;
}

// The two block products below also come as an AVX2 copy, chosen at load
// time where the processor has it: wider registers for the same products and
// sums in the same order, and no fused multiply-adds (AVX2 alone does not
// enable them), so either copy gives the same bits. Under ThreadSanitizer the
// copy is left out: the resolver that chooses it runs before the sanitizer's
// runtime starts, and its instrumented code crashes the program at load.
#if defined(__SANITIZE_THREAD__)
#define VARDEL_AVX2_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VARDEL_AVX2_CLONES
#endif
#endif
#ifndef VARDEL_AVX2_CLONES
#define VARDEL_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
VARDEL_AVX2_CLONES void InterpolateMatrixColumns(const ElementMatrix& child, const double weights[8][8], ElementMatrix& t) {
  t.SetZero();
  for (int n = 0; n < 8; ++n) {
    for (int m = 0; m < 8; ++m) {
      const double* source = child.Block(n, m);
      for (int l = 0; l < 8; ++l) {
        double w = weights[m][l];
        if (w == 0) continue;
        double* target = t.Block(n, l);
        for (int k = 0; k < 9; ++k) target[k] += w * source[k];
      }
    }
  }
}

VARDEL_AVX2_CLONES void AddInterpolatedRows(const ElementMatrix& t, const double weights[8][8], ElementMatrix& parent) {
  for (int n = 0; n < 8; ++n) {
    // the blocks of a block row lie one after the other: one run of 72
    const double* source = t.Block(n, 0);
    for (int k = 0; k < 8; ++k) {
      double w = weights[n][k];
      if (w == 0) continue;
      double* target = parent.Block(k, 0);
      for (int e = 0; e < 72; ++e) target[e] += w * source[e];
    }
  }
}

void AddInterpolatedMatrix(const ElementMatrix& child, const double weights[8][8], ElementMatrix& parent) {
  // two passes of 8 x 8 x 8 block products: T = child * P, parent += P^T * T
  ElementMatrix t;
  InterpolateMatrixColumns(child, weights, t);
  AddInterpolatedRows(t, weights, parent);
}

bool CutSim::SetMaterial(const Vec3d& /*voxelSizeIgnored*/, double modulus, double poissonRatio, bool inertiaOn,
                         double step, double damping, double materialDensity, bool rotationsOn,
                         std::wostream* log) {
  // the octree's voxel size is authoritative: positions are in its units
  voxelSize = octree.voxelSize;
  nu = poissonRatio;
  inertiaEnabled = inertiaOn;
  timeStep = step;
  dampingFactor = damping;
  E = modulus;
  rotationsEnabled = rotationsOn;
  density = materialDensity;
  voxelMass = voxelSize.x * voxelSize.y * voxelSize.z * density;
  double elementScale = std::ldexp(0.8, numEmbeddedLevels);
  collisionCellSize = voxelSize * elementScale;
  penaltyStiffness = 2.0;
  // matrices made with another material must not be kept by a later build
  ForgetElementMatrixInputs();
  // a Poisson ratio of 0.5 or more has no finite stiffness; keep zero matrices
  if (!ValidateMaterial(log)) {
    voxelStiffness.SetZero();
    compositeStiffness.assign(256, ElementMatrix());
    return false;
  }
  voxelStiffness = ComputeVoxelStiffness(voxelSize.x, voxelSize.y, voxelSize.z, E, nu);
  ComputeCompositeStiffness();
  return true;
}

void CutSim::ComputeCompositeStiffness() {
  ElementMatrix octantStiffness[8];
  for (int j = 0; j < 8; ++j) {
    double weights[8][8];
    for (int n = 0; n < 8; ++n) {
      for (int k = 0; k < 8; ++k) weights[n][k] = OctantCornerWeight(j, n, k);
    }
    AddInterpolatedMatrix(voxelStiffness, weights, octantStiffness[j]);
  }
  compositeStiffness.assign(256, ElementMatrix());
  for (int mask = 1; mask < 256; ++mask) {
    for (int j = 0; j < 8; ++j) {
      if ((mask >> j) & 1) compositeStiffness[mask] += octantStiffness[j];
    }
  }
  // the full cell is a depth-1 element; setting it exactly makes grouped full
  // cells and carried-over depth-1 leaves bit-identical (the sum differs only
  // by rounding)
  compositeStiffness[255] = voxelStiffness;
  compositeStiffness[255] *= 2.0;
}

void CutSim::ComputeChildOctantMasks() {
  childOctantMask.assign(cellCount[1], 0);
  for (int c = 0; c < cellCount[0]; ++c) {
    int parent = cellParent[0][c];
    if (parent < 0) continue;
    if (cellDepth[0][c] >= 1) {
      childOctantMask[parent] = 255;
      continue;
    }
    Vec3i d = cellPosition[0][c] - cellPosition[1][parent];
    int bit = d.x + 2 * d.y + 4 * d.z;
    assert(bit >= 0 && bit < 8);
    childOctantMask[parent] |= 1 << bit;
  }
}

void CutSim::GroupChildrenByParent(int childLevel) {
  int parentCount = cellCount[childLevel + 1];
  childStart.assign(parentCount + 1, 0);
  for (int c = 0; c < cellCount[childLevel]; ++c) {
    int parent = cellParent[childLevel][c];
    if (parent >= 0) ++childStart[parent + 1];
  }
  for (int p = 0; p < parentCount; ++p) childStart[p + 1] += childStart[p];
  childList.resize(childStart[parentCount]);
  std::vector<int32_t>& fill = childFill;
  fill.assign(childStart.begin(), childStart.end() - 1);
  for (int c = 0; c < cellCount[childLevel]; ++c) {
    int parent = cellParent[childLevel][c];
    if (parent >= 0) childList[fill[parent]++] = c;
  }
}

bool CutSim::StoresElementMatrices(int level) const {
  return level == numEmbeddedLevels || (level >= 2 && level < numEmbeddedLevels);
}

void CutSim::Level1Matrix(int cell, ElementMatrix& out) const {
  int depth = cellDepth[1][cell];
  if (depth == 1) {
    out = compositeStiffness[childOctantMask[cell] & 255];
    return;
  }
  out = voxelStiffness;
  out *= std::ldexp(1.0, depth);
}

const ElementMatrix& CutSim::ElementMatrixOf(int level, int cell, ElementMatrix& scratch) const {
  if (StoresElementMatrices(level)) return elementMatrices[level][cell];
  if (level == 0) return voxelStiffness;
  Level1Matrix(cell, scratch);
  return scratch;
}

void CutSim::ChildWeights(int level, int parent, int child, double weights[8][8]) const {
  int parentWidth = 1 << cellDepth[level][parent];
  double parentSize = static_cast<double>(parentWidth);
  int childWidth = 1 << cellDepth[level - 1][child];
  Vec3i offset = cellPosition[level - 1][child] - cellPosition[level][parent];
  // the weight is a product of one factor per axis, each depending only on
  // the corner bits of child and parent along that axis
  double factor[3][2][2];
  for (int a = 0; a < 3; ++a) {
    for (int n = 0; n < 2; ++n) {
      for (int j = 0; j < 2; ++j) {
        int distance = std::abs(offset[a] + n * childWidth - j * parentWidth);
        factor[a][n][j] = 1.0 - distance / parentSize;
      }
    }
  }
  for (int n = 0; n < 8; ++n) {
    for (int j = 0; j < 8; ++j) {
      weights[n][j] = factor[0][n & 1][j & 1] * factor[1][(n >> 1) & 1][(j >> 1) & 1] * factor[2][n >> 2][j >> 2];
    }
  }
}

int CutSim::OctantProductIndex(int level, int parent, int child) const {
  // a depth-1 child of level 1 in a depth-2 cell: its matrix is the table
  // entry of its mask, its weights follow from its octant in the cell
  if (level != 2 || StoresElementMatrices(1) || cellDepth[1][child] != 1 || cellDepth[2][parent] != 2) return -1;
  Vec3i offset = cellPosition[1][child] - cellPosition[2][parent];
  int octant = (offset.x >> 1) + 2 * (offset.y >> 1) + 4 * (offset.z >> 1);
  return 8 * (childOctantMask[child] & 255) + octant;
}

void CutSim::PrepareOctantProducts(int level) {
  octantProducts.resize(256 * 8);
  for (int p : recomputedMatrices) {
    for (int k = childStart[p]; k < childStart[p + 1]; ++k) {
      int c = childList[k];
      int index = OctantProductIndex(level, p, c);
      if (index < 0 || octantProducts[index]) continue;
      double weights[8][8];
      ChildWeights(level, p, c, weights);
      octantProducts[index] = std::make_unique<ElementMatrix>();
      InterpolateMatrixColumns(compositeStiffness[childOctantMask[c] & 255], weights, *octantProducts[index]);
    }
  }
}

void CutSim::AccumulateChildMatrices(int level) {
  int childLevel = level - 1;
  std::vector<ElementMatrix>& parents = elementMatrices[level];
  const std::vector<int32_t>& recompute = recomputedMatrices;
  int recomputeCount = static_cast<int>(recompute.size());
  PrepareOctantProducts(level);
  // parallel over coarse cells, each summing its children in ascending
  // order: the result does not depend on the thread count
#pragma omp parallel for schedule(static) if (recomputeCount >= kParallelMatrixMinimum)
  for (int r = 0; r < recomputeCount; ++r) {
    int p = recompute[r];
    parents[p].SetZero();
    int parentDepth = cellDepth[level][p];
    ElementMatrix scratch;
    for (int k = childStart[p]; k < childStart[p + 1]; ++k) {
      int c = childList[k];
      if (cellDepth[childLevel][c] == parentDepth) {
        parents[p] += ElementMatrixOf(childLevel, c, scratch);
        continue;
      }
      double weights[8][8];
      ChildWeights(level, p, c, weights);
      int product = OctantProductIndex(level, p, c);
      if (product >= 0) {
        AddInterpolatedRows(*octantProducts[product], weights, parents[p]);
      } else {
        AddInterpolatedMatrix(ElementMatrixOf(childLevel, c, scratch), weights, parents[p]);
      }
    }
  }
}

void CutSim::ComputeElementMatrices() {
  int u = numEmbeddedLevels;
  if (u == 0) return;
  ComputeChildOctantMasks();
  if (u == 1) {
    for (int c = 0; c < cellCount[1]; ++c) {
      if (!cellRebuilt[1][c]) continue;
      Level1Matrix(c, elementMatrices[1][c]);
      elementMatrices[1][c] *= std::ldexp(1.0, -cellDepth[1][c]);
    }
    return;
  }
  SizeMatrixInputs();
  for (int level = 2; level <= u; ++level) {
    GroupChildrenByParent(level - 1);
    SelectMatricesToRecompute(level);
    AccumulateChildMatrices(level);
    if (level == u) {
      for (int c : recomputedMatrices) elementMatrices[u][c] *= std::ldexp(1.0, -cellDepth[u][c]);
    }
  }
}

void CutSim::ComputeRestForces() {
  int u = numEmbeddedLevels;
  int elements = cellCount[u];
  restForces.resize(elements);
  int rebuilt = static_cast<int>(std::count(cellRebuilt[u].begin(), cellRebuilt[u].end(), 1));
  // an element the build did not touch keeps its matrix and its place, and
  // so its forces; every element writes only its own
#pragma omp parallel for schedule(static) if (rebuilt >= kParallelMatrixMinimum)
  for (int e = 0; e < elements; ++e) {
    if (!cellRebuilt[u][e]) continue;
    Vec3d rest[8];
    for (int k = 0; k < 8; ++k) {
      Vec3i p = CornerPosition(u, e, k);
      rest[k] = {p.x * voxelSize.x, p.y * voxelSize.y, p.z * voxelSize.z};
    }
    const ElementMatrix& K = elementMatrices[u][e];
    for (int i = 0; i < 8; ++i) {
      Vec3d f;
      for (int k = 0; k < 8; ++k) {
        const double* B = K.Block(i, k);
        f.x += B[0] * rest[k].x + B[1] * rest[k].y + B[2] * rest[k].z;
        f.y += B[3] * rest[k].x + B[4] * rest[k].y + B[5] * rest[k].z;
        f.z += B[6] * rest[k].x + B[7] * rest[k].y + B[8] * rest[k].z;
      }
      restForces[e][i] = f;
    }
  }
}

namespace {

// Cells are at most 2^kMaxCellDepth voxels wide: positions are ints.
constexpr int kMaxCellDepth = 31;

}  // namespace

void CutSim::ComputeLumpedMasses() {
  int u = numEmbeddedLevels;
  for (int level = 0; level <= u; ++level) vertexMass[level].assign(vertexCount[level], 0.0);
  // a cell of depth s holds 8^s voxels; each corner takes an eighth (made
  // once per depth rather than once per cell)
  double cornerMassOfDepth[kMaxCellDepth + 1];
  for (int depth = 0; depth <= kMaxCellDepth; ++depth) cornerMassOfDepth[depth] = std::ldexp(voxelMass, 3 * depth) / 8.0;
  for (int c = 0; c < cellCount[0]; ++c) {
    int depth = cellDepth[0][c];
    double cornerMass = depth >= 0 && depth <= kMaxCellDepth ? cornerMassOfDepth[depth] : std::ldexp(voxelMass, 3 * depth) / 8.0;
    for (int n = level0StencilStart[9 * static_cast<size_t>(c)]; n < level0StencilStart[9 * static_cast<size_t>(c) + 8];
         ++n) {
      vertexMass[0][level0StencilVertex[n]] += level0StencilCoefficient[n] * cornerMass;
    }
  }
  for (int level = 1; level <= u; ++level) {
    const std::vector<double>& fine = vertexMass[level - 1];
    std::vector<double>& coarse = vertexMass[level];
    for (int i = 0; i < vertexCount[level - 1]; ++i) {
      const auto& vertices = prolongationVertices[level - 1][i];
      const auto& weights = prolongationWeights[level - 1][i];
      for (int k = 0; k < 8; ++k) {
        if (weights[k] != 0) coarse[vertices[k]] += weights[k] * fine[i] / 8.0;
      }
    }
  }
}
