/*
 * Writes the scene's output files: a binary dump of the finest level's equation system, the voxel
 * grid's distance field as text, and the deformed surface as OBJ in the mesh file's frame. Each
 * scene-level writer checks that the scene holds what it needs, then hands off to a lower-level
 * writer and logs an "ERROR: " line when that fails. The binary dump goes through
 * WriteFileAtomically with a callback that streams fixed-size values. The surface is brought back
 * into the mesh file's frame by inverting the scene's meshToSimulation matrix.
 */
#include "app/output_files.h"

#include <cmath>
#include <ostream>

#include "app/scene.h"
#include "geometry/file_util.h"
#include "geometry/matrix4.h"

namespace {

template <typename T>
void Put(std::ostream& out, T value) {
  // Copies the value's bytes as they lie in memory, in host byte order and width, with no
  // formatting.
  out.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

// A row is read from its wired storage, or from its builder before the rows
// were pooled.
struct RowView {
  int32_t count;
  const int32_t* columns;
  const Mat3d* blocks;
};

// Wired vertices carry their pooled row; otherwise the builder vectors of the same vertex index
// are read, and their size gives the block count.
RowView Row(const LevelVertex& v, const VertexHistory& h) {
  if (v.Wired()) return {v.count, v.columns, v.blocks};
  return {static_cast<int32_t>(h.builderColumns.size()), h.builderColumns.data(), h.builderBlocks.data()};
}

}  // namespace

bool WriteEquationSystem(const std::vector<LevelVertex>& vertices, const std::vector<VertexHistory>& history,
                         const std::vector<Vec3d>& positions, const std::wstring& fileName) {
  return WriteFileAtomically(NarrowPath(fileName), true, [&](std::ostream& out) {
    // Three unknowns per vertex, so 100 vertices give n = 300. The header is one zero byte, n
    // twice and a zero int32.
    const int32_t n = static_cast<int32_t>(3 * vertices.size());
    Put<uint8_t>(out, 0);
    Put<int32_t>(out, n);
    Put<int32_t>(out, n);
    Put<int32_t>(out, 0);
    for (size_t v = 0; v < vertices.size(); ++v) {
      // All row lengths come before any entry. Each vertex owns three rows with three entries per
      // block, so a vertex with 4 blocks writes 12 three times.
      int32_t length = 3 * Row(vertices[v], history[v]).count;
      for (int r = 0; r < 3; ++r) Put<int32_t>(out, length);
    }
    for (size_t v = 0; v < vertices.size(); ++v) {
      RowView row = Row(vertices[v], history[v]);
      for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < row.count; ++k) {
          for (int c = 0; c < 3; ++c) {
            // Block k of row r fills columns 3 * columns[k] .. +2; for example, block column 5
            // with c = 2 writes column 17.
            Put<int32_t>(out, 3 * row.columns[k] + c);
            Put<double>(out, row.blocks[k](r, c));
          }
        }
      }
    }
    // Three vectors of length n follow, each prefixed with n: all zeros, the right-hand side b,
    // then the positions.
    Put<int32_t>(out, n);
    for (int32_t i = 0; i < n; ++i) Put<double>(out, 0.0);
    Put<int32_t>(out, n);
    for (const LevelVertex& v : vertices) {
      for (int c = 0; c < 3; ++c) Put<double>(out, v.b[c]);
    }
    Put<int32_t>(out, n);
    for (size_t v = 0; v < vertices.size(); ++v) {
      // A positions vector shorter than the vertex list is padded with zeros, so every vector
      // still has n values.
      for (int c = 0; c < 3; ++c) Put<double>(out, v < positions.size() ? positions[v][c] : 0.0);
    }
    // Any failed write leaves the stream in a failed state, so this reports the whole dump.
    return bool(out);
  });
}

bool WriteEquationSystem(const Scene& scene, const std::wstring& fileName, std::wostream* log) {
  // a failed load can leave a model behind that is not the scene's
  if (!scene.loaded || !scene.cutSim || scene.cutSim->levelVertices.empty()) {
    if (log) *log << L"ERROR: No finite element model to write to \"" << fileName << L"\"" << std::endl;
    return false;
  }
  const CutSim& sim = *scene.cutSim;
  // Index 0 of each per-level array is the finest level.
  bool ok = WriteEquationSystem(sim.levelVertices[0], sim.vertexHistory[0], sim.vertexX[0], fileName);
  if (!ok && log) *log << L"ERROR: Cannot write file \"" << fileName << L"\"" << std::endl;
  return ok;
}

bool WriteDistanceField(const Scene& scene, const std::wstring& fileName, std::wostream* log) {
  if (!scene.loaded || !scene.octree || !scene.octree->voxelGrid) {
    if (log) *log << L"ERROR: No scene is loaded; \"" << fileName << L"\" was not written" << std::endl;
    return false;
  }
  bool ok = scene.octree->voxelGrid->WriteText(fileName);
  if (!ok && log) *log << L"ERROR: Cannot write file \"" << fileName << L"\"" << std::endl;
  return ok;
}

namespace {

// Inverse of the affine map M (p -> A p + t): A^-1 (p - t), in double
// precision. False when A is singular or the result is not finite.
bool AffineInverse(const Mat4f& m, Mat4f& inverse) {
  // The 3x3 part is copied into doubles before the determinant and cofactors are formed.
  Mat3d a;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) a(r, c) = m(r, c);
  }
  const double det = a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) -
                     a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
                     a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
  // A zero or non-finite determinant would make the division below meaningless.
  if (det == 0.0 || !std::isfinite(det)) return false;
  Mat3d b;
  // Each entry is the adjugate's entry divided by the determinant.
  b(0, 0) = (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) / det;
  b(0, 1) = (a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2)) / det;
  b(0, 2) = (a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) / det;
  b(1, 0) = (a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2)) / det;
  b(1, 1) = (a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) / det;
  b(1, 2) = (a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2)) / det;
  b(2, 0) = (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0)) / det;
  b(2, 1) = (a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)) / det;
  b(2, 2) = (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) / det;
  const Vec3d t(m(0, 3), m(1, 3), m(2, 3));
  // The inverse's translation is -A^-1 t. With A = 2I and t = (2, 0, 0), b = 0.5I, back = (1, 0,
  // 0), and the translation becomes (-1, 0, 0).
  const Vec3d back = MulVec(b, t);
  inverse = Mat4f::Identity();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) inverse(r, c) = static_cast<float>(b(r, c));
    inverse(r, 3) = static_cast<float>(-back[r]);
  }
  // Narrowing to float can overflow even when the double result was finite.
  for (float v : inverse.m) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

bool SaveDeformedMesh(Scene& scene, const std::wstring& fileName, std::wostream* log) {
  // a failed load may have built an octree, but not the frame it is saved in
  if (!scene.loaded || !scene.octree) {
    if (log) *log << L"ERROR: No scene is loaded; \"" << fileName << L"\" was not written" << std::endl;
    return false;
  }
  // the scene's matrix is affine (its load rejects anything else)
  Mat4f toMeshFile;
  if (!AffineInverse(scene.meshToSimulation, toMeshFile)) {
    if (log) *log << L"ERROR: The mesh transformation cannot be inverted; \"" << fileName << L"\" was not written"
                  << std::endl;
    return false;
  }
  // Positions are refreshed first so that the export shows the current deformation.
  scene.octree->UpdateSurfacePositions();
  SurfaceMesh surface;
  scene.octree->ExportSurface(surface);
  surface.Transform(toMeshFile);
  // checked in the file's frame: a position can also overflow on the way there
  for (const SurfaceMesh::Vertex& v : surface.vertices) {
    if (!IsFinite(v.position)) {
      if (log) *log << L"ERROR: The surface holds non-finite positions; \"" << fileName << L"\" was not written" << std::endl;
      return false;
    }
  }
  return surface.WriteObj(fileName, log);
}
