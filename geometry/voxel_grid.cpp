/*
 * Builds and keeps a vector distance field over a voxel grid. Surface samples leave each voxel a
 * seed vector to its nearest tangent plane, SetInside marks the body, and ComputeBySweeping
 * spreads the shortest vectors over the whole grid and stores them as records of distance and
 * direction. After a cut, voxels passed to EnqueueVoxel start a breadth-first update that rewrites
 * only the records the front reaches, reading seeds and the touched bits. Sample and SampleMasked
 * read the records trilinearly, so they see the field only after one of the two passes has written
 * it.
 */
#include "geometry/voxel_grid.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <locale>
#include <ostream>

#include "geometry/file_util.h"

namespace {

// Bit i sits in word i >> 6 at position i & 63: voxel 130 is bit 2 of word 2.
bool TestBit(const std::vector<uint64_t>& bits, int32_t i) { return (bits[i >> 6] >> (i & 63)) & 1; }
void SetBit(std::vector<uint64_t>& bits, int32_t i) { bits[i >> 6] |= uint64_t(1) << (i & 63); }

// Rounds up to whole words: 65 voxels need 2.
size_t WordCount(int32_t voxels) { return (static_cast<size_t>(voxels) + 63) / 64; }

}  // namespace

// Every record starts outside with distance 0, and no voxel has a seed or a touched bit.
VoxelGrid::VoxelGrid(const Vec3i& resolution_, const Vec3d& voxelSize_)
    : resolution(resolution_), voxelSize(voxelSize_) {
  const size_t count = static_cast<size_t>(VoxelCount());
  records.assign(count, VoxelRecord());
  referenceRecords.assign(count, VoxelRecord());
  hasSeed.assign(WordCount(VoxelCount()), 0);
  seeds.assign(count, Vec3d());
  touched.assign(WordCount(VoxelCount()), 0);
}

void VoxelGrid::AddSurfaceSample(int32_t voxel, int axis, double offset, const Vec3d& normal) {
  const double normalLengthSquared = Dot(normal, normal);
  // a zero or broken normal names no tangent plane: the sample carries no distance
  if (!(normalLengthSquared > 0.0) || !std::isfinite(normalLengthSquared) || !std::isfinite(offset)) return;
  // Projects the axis offset onto the normal to get the perpendicular vector to the plane: normal
  // (1,1,0), axis 0, offset 1 gives (0.5,0.5,0), of length 0.707 rather than 1.
  const Vec3d candidate = normal * (offset * normal[axis] / normalLengthSquared);
  // The first sample sets the seed, and later ones replace it only when strictly shorter, so the
  // nearest plane among all samples wins.
  if (!TestBit(hasSeed, voxel)) {
    seeds[voxel] = candidate;
    SetBit(hasSeed, voxel);
  } else if (LengthSquared(seeds[voxel]) > LengthSquared(candidate)) {
    seeds[voxel] = candidate;
  }
}

// Sets only the inside flags of both record arrays; distances and directions stay as they were.
void VoxelGrid::SetInside(const std::vector<uint64_t>& insideBits) {
  const int32_t count = VoxelCount();
  for (int32_t i = 0; i < count; ++i) {
    const bool inside = TestBit(insideBits, i);
    records[i].inside = inside;
    referenceRecords[i].inside = inside;
  }
}

void VoxelGrid::EnqueueVoxel(const Vec3i& voxel) {
  // callers enqueue voxels of the grid only; an outside one would be written out of bounds later
  assert(voxel.x >= 0 && voxel.y >= 0 && voxel.z >= 0 && voxel.x < resolution.x && voxel.y < resolution.y &&
         voxel.z < resolution.z);
  // Both queues grow together and are popped together. The touched bit makes the update restart
  // this voxel from its seed.
  const int32_t index = Index(voxel.x, voxel.y, voxel.z);
  indexQueue.push_back(index);
  coordinateQueue.push_back(voxel);
  SetBit(touched, index);
}

// Converts the mesh-unit distance to voxel units axis by axis: distance -2, direction (1,0,0) and
// voxel width 0.5 give (4,0,0). Outside records hold distance 0, so they give the zero vector and
// act as surface.
Vec3d VoxelGrid::VectorFromRecord(int32_t voxel) const {
  const VoxelRecord& r = records[voxel];
  return Div(r.direction * -double(r.distance), voxelSize);
}

void VoxelGrid::WriteRecord(int32_t voxel, const Vec3d& w) {
  VoxelRecord& r = records[voxel];
  // The length is measured in mesh units and stored negative. A zero vector leaves the direction
  // zero instead of dividing by zero.
  r.distance = static_cast<float>(-Length(Mul(w, voxelSize)));
  const double length = Length(w);
  r.direction = length != 0.0 ? w / length : w;
}

// Updates w in place, so a voxel improved earlier in the row order already feeds the voxels after
// it. Outside voxels are never changed.
void VoxelGrid::SweepSlice(std::vector<Vec3d>& w, int z, bool yDown, bool xDown, const Vec3i* deltas,
                           int deltaCount) const {
  const int nx = resolution.x, ny = resolution.y, nz = resolution.z;
  for (int yStep = 0; yStep < ny; ++yStep) {
    const int y = yDown ? ny - 1 - yStep : yStep;
    for (int xStep = 0; xStep < nx; ++xStep) {
      const int x = xDown ? nx - 1 - xStep : xStep;
      const int32_t p = Index(x, y, z);
      if (!records[p].inside) continue;
      Vec3d best = w[p];
      double bestLength = LengthSquared(best);
      for (int k = 0; k < deltaCount; ++k) {
        const Vec3i& d = deltas[k];
        const int qx = x + d.x, qy = y + d.y, qz = z + d.z;
        if (qx < 0 || qx >= nx || qy < 0 || qy >= ny || qz < 0 || qz >= nz) continue;
        // The path through neighbour q is q's vector plus the step d from p to q. The strict
        // comparison keeps the current vector on ties.
        const Vec3d candidate = w[Index(qx, qy, qz)] + Vec3d(d);
        const double candidateLength = LengthSquared(candidate);
        if (bestLength > candidateLength) {
          best = candidate;
          bestLength = candidateLength;
        }
      }
      w[p] = best;
    }
  }
}

void VoxelGrid::ComputeBySweeping() {
  const int32_t count = VoxelCount();
  // Inside voxels with no seed start with every component at the voxel count, which stands for no
  // vector yet.
  const double far = double(count);
  std::vector<Vec3d> w(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    if (!records[i].inside) {
      w[i] = VectorFromRecord(i);
    } else {
      w[i] = TestBit(hasSeed, i) ? seeds[i] : Vec3d(far, far, far);
    }
  }

  static const Vec3i kBackwardA[] = {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  static const Vec3i kForwardA[] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  static const Vec3i kPlusXPlusY[] = {{1, 0, 0}, {0, 1, 0}};
  static const Vec3i kPlusXMinusY[] = {{1, 0, 0}, {0, -1, 0}};
  static const Vec3i kMinusXMinusY[] = {{-1, 0, 0}, {0, -1, 0}};
  static const Vec3i kMinusXPlusY[] = {{-1, 0, 0}, {0, 1, 0}};
  // Slices go downward, and each sub-sweep's offsets point only at voxels its row and column order
  // has already visited: +z for the slice above, and the matching x and y directions. The second
  // pass mirrors this upward with -z.
  for (int z = resolution.z - 1; z >= 0; --z) {
    SweepSlice(w, z, true, false, kBackwardA, 3);
    SweepSlice(w, z, true, true, kPlusXPlusY, 2);
    SweepSlice(w, z, false, true, kPlusXMinusY, 2);
    SweepSlice(w, z, false, false, kMinusXMinusY, 2);
  }
  for (int z = 0; z < resolution.z; ++z) {
    SweepSlice(w, z, false, true, kForwardA, 3);
    SweepSlice(w, z, false, false, kMinusXMinusY, 2);
    SweepSlice(w, z, true, false, kMinusXPlusY, 2);
    SweepSlice(w, z, true, true, kPlusXPlusY, 2);
  }

  // Only inside records are rewritten; outside ones keep distance 0.
  for (int32_t i = 0; i < count; ++i) {
    if (records[i].inside) WriteRecord(i, w[i]);
  }
}

void VoxelGrid::StartWavefrontUpdate() {
  const size_t count = static_cast<size_t>(VoxelCount());
  // The arrays are sized on the first update, or again when the voxel count changes.
  if (wavefrontVectors_.size() != count) {
    wavefrontVectors_.assign(count, Vec3d());
    wavefrontStamp_.assign(count, 0);
  }
  // Fresh stamps are 0, so when the counter wraps to 0 every stamp is cleared before numbering
  // starts again at 1.
  if (++wavefrontUpdate_ == 0) {
    // the stamps wrapped around: old ones could pass for this update's
    std::fill(wavefrontStamp_.begin(), wavefrontStamp_.end(), 0);
    wavefrontUpdate_ = 1;
  }
}

// Vectors made in an earlier update are ignored through the stamp, so the arrays never need
// clearing between cuts.
Vec3d& VoxelGrid::WavefrontVector(int32_t voxel) {
  Vec3d& w = wavefrontVectors_[voxel];
  if (wavefrontStamp_[voxel] != wavefrontUpdate_) {
    wavefrontStamp_[voxel] = wavefrontUpdate_;
    // the first use of a voxel comes before the front marks it touched, so
    // the bit still tells whether the cut touched it: such a voxel restarts
    // from its seed; one whose sample carried no plane keeps its record
    w = TestBit(touched, voxel) && TestBit(hasSeed, voxel) ? seeds[voxel] : VectorFromRecord(voxel);
  }
  return w;
}

void VoxelGrid::UpdateByWavefront() {
  StartWavefrontUpdate();
  static const Vec3i kFaceDeltas[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  while (!indexQueue.empty()) {
    const int32_t c = indexQueue.front();
    const Vec3i p = coordinateQueue.front();
    indexQueue.pop_front();
    coordinateQueue.pop_front();
    for (const Vec3i& d : kFaceDeltas) {
      const Vec3i q = p + d;
      if (q.x < 0 || q.x >= resolution.x || q.y < 0 || q.y >= resolution.y || q.z < 0 || q.z >= resolution.z) continue;
      const int32_t n = Index(q.x, q.y, q.z);
      if (!records[n].inside) continue;
      // Reaching n = p + d through p costs p's vector minus d.
      const Vec3d candidate = WavefrontVector(c) - Vec3d(d);
      Vec3d& w = WavefrontVector(n);
      // A neighbour is queued again only when its vector strictly shortens, which bounds the loop.
      if (LengthSquared(w) > LengthSquared(candidate)) {
        w = candidate;
        indexQueue.push_back(n);
        coordinateQueue.push_back(q);
      }
      // Every inside neighbour the front examines gets its record rewritten below, even when its
      // vector did not change.
      SetBit(touched, n);
    }
  }

  // one iteration per 64-voxel word, so clearing touched bits never races and
  // each voxel's vector is made by its own iteration; outside voxels are
  // cleared too, so that a stale bit cannot restart them from a seed later
  const int64_t words = static_cast<int64_t>(touched.size());
#pragma omp parallel for schedule(static)
  for (int64_t word = 0; word < words; ++word) {
    uint64_t bits = touched[word];
    while (bits) {
      const int bit = __builtin_ctzll(bits);
      bits &= bits - 1;
      const int32_t i = static_cast<int32_t>(word * 64 + bit);
      if (records[i].inside) WriteRecord(i, WavefrontVector(i));
    }
    touched[word] = 0;
  }
}

bool VoxelGrid::InterpolationCell(const Vec3d& point, int cell[3], double fraction[3]) const {
  for (int a = 0; a < 3; ++a) {
    // Voxel centres lie at (i + 0.5) voxel widths. With width 1, coordinate 2.3 gives u = 1.8,
    // cell 1 and fraction 0.8.
    const double u = point[a] / voxelSize[a] - 0.5;
    const double lower = std::floor(u);
    // checked in floating point first: a huge or non-finite point is simply outside
    if (!(lower >= 0.0 && lower < double(resolution[a] - 1))) return false;
    cell[a] = static_cast<int>(lower);
    fraction[a] = u - lower;
  }
  return true;
}

bool VoxelGrid::Interpolate(const bool* mask, const Vec3d& point, double& distance, Vec3d& direction) const {
  int cell[3];
  double f[3];
  if (!InterpolationCell(point, cell, f)) return false;
  double d = 0.0;
  Vec3d dir;
  for (int corner = 0; corner < 8; ++corner) {
    // Bits 0, 1 and 2 of the corner select the upper neighbour along x, y and z, and each weight
    // is the product of the three matching fractions.
    const int dx = corner & 1, dy = (corner >> 1) & 1, dz = corner >> 2;
    const double weight = (dx ? f[0] : 1.0 - f[0]) * (dy ? f[1] : 1.0 - f[1]) * (dz ? f[2] : 1.0 - f[2]);
    const VoxelRecord& r = records[Index(cell[0] + dx, cell[1] + dy, cell[2] + dz)];
    // a masked-out corner inside the body belongs to another piece: seen from here it is outside
    const double sign = (mask && !mask[corner] && r.distance < 0.0f) ? -1.0 : 1.0;
    d += weight * sign * r.distance;
    dir += r.direction * (weight * sign);
  }
  distance = d;
  direction = Normalize(dir);
  // True where the interpolated distance is zero or negative, that is inside the body or on its
  // surface.
  return d <= 0.0;
}

bool VoxelGrid::Sample(const Vec3d& point, double& distance, Vec3d& direction) const {
  return Interpolate(nullptr, point, distance, direction);
}

bool VoxelGrid::SampleMasked(const bool mask[8], const Vec3d& point, double& distance, Vec3d& direction) const {
  return Interpolate(mask, point, distance, direction);
}

bool VoxelGrid::WriteText(const std::wstring& fileName) const {
  return WriteFileAtomically(NarrowPath(fileName), true, [this](std::ostream& out) {
    // The classic locale keeps the decimal separator and digit grouping the same on every machine.
    out.imbue(std::locale::classic());
    out << resolution.x << " " << resolution.y << " " << resolution.z << "\t" << voxelSize.x << " " << voxelSize.y
        << " " << voxelSize.z << "\t";
    for (const VoxelRecord& r : records) {
      out << r.distance << "\t" << r.direction.x << " " << r.direction.y << " " << r.direction.z << "\t"
          << (r.inside ? 1 : 0) << "\t";
    }
    return bool(out);
  });
}
