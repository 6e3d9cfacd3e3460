/*
 * Builds finite element test bodies by turning box lists into closed meshes, voxelizing a mesh
 * into an octree and configuring a CutSim on that octree. BuildBody and LoadSceneBody both run the
 * same chain: mesh, octree, then MakeCutSim. LoadSceneBody also reads and normalizes a scene file
 * and applies fixations and forces before repeating propagation and the corner copy. CutAndRebuild
 * maps grid fractions to mesh units, inserts two cut triangles, extracts the surface and rebuilds
 * the hierarchy incrementally. Each builder returns null at the first stage that fails.
 */
#include "support/cutsim_body.h"

#include <algorithm>
#include <sstream>

#include "app/config_file.h"
#include "geometry/file_util.h"

namespace {

void AppendBox(const Vec3f& low, const Vec3f& high, std::vector<Vec3f>& positions, std::vector<int32_t>& indices) {
  // Index of this box's first corner, so several boxes can share one array.
  int32_t base = static_cast<int32_t>(positions.size());
  // Each bit of c picks high or low on one axis: c = 5 (binary 101) gives (high.x, low.y, high.z).
  for (int c = 0; c < 8; ++c) {
    positions.emplace_back((c & 1) ? high.x : low.x, (c & 2) ? high.y : low.y, (c & 4) ? high.z : low.z);
  }
  // two counter-clockwise triangles per face, seen from outside
  const int32_t faces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  for (const auto& f : faces) {
    // A face's quad (f0, f1, f2, f3) becomes triangles (f0, f1, f2) and (f0, f2, f3).
    indices.insert(indices.end(), {base + f[0], base + f[1], base + f[2], base + f[0], base + f[2], base + f[3]});
  }
}

}  // namespace

SurfaceMesh BoxMesh(const Vec3f& low, const Vec3f& high) { return BoxesMesh({{low, high}}); }

SurfaceMesh BoxesMesh(const std::vector<std::pair<Vec3f, Vec3f>>& boxes) {
  std::vector<Vec3f> positions;
  std::vector<int32_t> indices;
  for (const auto& [low, high] : boxes) AppendBox(low, high, positions, indices);
  SurfaceMesh mesh;
  mesh.SetFromArrays(positions, indices);
  return mesh;
}

std::unique_ptr<CutSim> MakeCutSim(Octree& octree, const BodyOptions& options) {
  auto sim = std::make_unique<CutSim>(octree, 0, 0);
  int u = options.numEmbeddedLevels;
  sim->numEmbeddedLevels = u;
  // Below three embedded levels one word is enough; otherwise the count is 2^(3u - 6), so u = 3
  // gives 8 words and u = 4 gives 64.
  sim->occupancyWordCount = u < 3 ? 1 : 1 << (3 * u - 6);
  // The octree is marked embedded with the same level count the sim was given.
  octree.embedded = true;
  octree.embeddedLevels = u;
  if (!sim->SetMaterial(options.voxelSize, options.E, options.nu, true, options.timeStep, options.dampingFactor,
                        options.density, true)) {
    return nullptr;
  }
  sim->gravity = options.gravity;
  sim->numLevels = options.numLevels;
  // False asks for a full build, while CutAndRebuild passes true for an incremental one.
  if (!sim->BuildHierarchy(false)) return nullptr;
  sim->PropagateConstraints(u);
  sim->CopyVertexPositionsIntoOctree();
  return sim;
}

std::unique_ptr<SimBody> BuildBody(const SurfaceMesh& mesh, const BodyOptions& options) {
  auto body = std::make_unique<SimBody>();
  body->mesh = mesh;
  body->octree = std::make_unique<Octree>();
  if (!body->octree->BuildFromMesh(body->mesh, options.voxelSize, options.maxInteriorCellWidth, nullptr)) return nullptr;
  body->sim = MakeCutSim(*body->octree, options);
  if (!body->sim) return nullptr;
  return body;
}

namespace {

// FIXED_VERTICES / FORCES as integer positions (and forces) applied to level 0.
void ApplyVertexList(CutSim& sim, const std::wstring& text, bool forces) {
  std::wistringstream in(text);
  int x, y, z;
  // Reads triples until parsing fails. In force mode, a triple missing its three force values ends
  // the whole list. Positions absent from vertexLookup are skipped.
  while (in >> x >> y >> z) {
    Vec3d force;
    if (forces && !(in >> force.x >> force.y >> force.z)) break;
    auto found = sim.vertexLookup.find({x, y, z});
    if (found == sim.vertexLookup.end()) continue;
    if (forces) {
      sim.vertexForce[0][found->second] = force;
    } else {
      sim.SetVertexFixed(0, found->second, true);
    }
  }
}

}  // namespace

std::unique_ptr<SimBody> LoadSceneBody(const std::string& sceneName,
                                       const std::vector<std::pair<std::wstring, std::wstring>>& overrides) {
  std::string folder = std::string(VARDEL_SOURCE_DIR) + "/scenes/";
  ConfigFile config;
  if (!config.Load(WidenPath(folder + sceneName), nullptr)) return nullptr;
  // Overrides replace loaded keys before any key is read.
  for (const auto& [key, value] : overrides) config.Set(key, value);
  BodyOptions options;
  std::wstring meshName;
  // The first missing required key fails the whole load.
  if (!config.Get(L"VOXEL_SIZE", options.voxelSize, nullptr) || !config.Get(L"ELASTIC_MODULUS", options.E, nullptr) ||
      !config.Get(L"POISSON_RATIO", options.nu, nullptr) || !config.Get(L"DENSITY", options.density, nullptr) ||
      !config.Get(L"DAMPING_FACTOR", options.dampingFactor, nullptr) ||
      !config.Get(L"TIME_STEP", options.timeStep, nullptr) || !config.Get(L"MESH", meshName, nullptr) ||
      !config.Get(L"NUM_LEVELS", options.numLevels, nullptr) ||
      !config.Get(L"NUM_EMBEDDED_LEVELS", options.numEmbeddedLevels, nullptr)) {
    return nullptr;
  }
  // The result is ignored, so a missing GRAVITY keeps the default-constructed vector.
  config.Get(L"GRAVITY", options.gravity, nullptr, true);
  auto body = std::make_unique<SimBody>();
  SurfaceMesh& mesh = body->mesh;
  if (!mesh.ReadObj(WidenPath(folder) + meshName, nullptr, false)) return nullptr;
  float scaleTo = 0;
  if (config.Get(L"MESH_SCALE_TO", scaleTo, nullptr, true)) {
    // The scale factor makes the largest box edge equal scaleTo: half extents (1, 2, 0.5) give an
    // extent of 4, so scaleTo 2 scales by 0.5.
    float extent = 2 * std::max({mesh.bboxHalfExtent.x, mesh.bboxHalfExtent.y, mesh.bboxHalfExtent.z});
    mesh.Scale(scaleTo / extent);
  }
  Mat4f transformation;
  if (config.Get(L"MESH_TRANSFORMATION", transformation, nullptr, true)) mesh.Transform(transformation);
  // The low corner of the bounding box is moved to the origin, the coordinates BuildBody expects.
  Vec3f low = mesh.bboxCenter - mesh.bboxHalfExtent;
  Mat4f translation = Mat4f::Identity();
  translation(0, 3) = -low.x;
  translation(1, 3) = -low.y;
  translation(2, 3) = -low.z;
  mesh.Transform(translation);
  body->octree = std::make_unique<Octree>();
  if (!body->octree->BuildFromMesh(mesh, options.voxelSize, 10, nullptr)) return nullptr;
  body->sim = MakeCutSim(*body->octree, options);
  if (!body->sim) return nullptr;
  std::wstring list;
  if (config.Get(L"FIXED_VERTICES", list, nullptr, true)) ApplyVertexList(*body->sim, list, false);
  if (config.Get(L"FORCES", list, nullptr, true)) ApplyVertexList(*body->sim, list, true);
  // Propagation and the corner copy run again after the lists are applied, in the order MakeCutSim
  // already used.
  body->sim->PropagateConstraints(options.numEmbeddedLevels);
  body->sim->CopyVertexPositionsIntoOctree();
  return body;
}

double BodyDiagonal(const CutSim& sim) {
  const Octree& octree = sim.octree;
  // A 10×10×10 grid of unit voxels gives √300, about 17.32.
  return Length(Mul(Vec3d(octree.resolution), octree.voxelSize));
}

bool CutAndRebuild(SimBody& body, const Vec3d& corner, const Vec3d& u, const Vec3d& v, int tag) {
  Octree& octree = *body.octree;
  Vec3d extent(octree.resolution.x * octree.voxelSize.x, octree.resolution.y * octree.voxelSize.y,
               octree.resolution.z * octree.voxelSize.z);
  auto at = [&](const Vec3d& fraction) {
    // Each fraction scales its own axis: with an extent of 10, a corner at (0.45, -0.1, -0.1) maps
    // to (4.5, -1, -1).
    return Vec3f(Vec3d(fraction.x * extent.x, fraction.y * extent.y, fraction.z * extent.z));
  };
  Vec3f a = at(corner), b = at(corner + u), c = at(corner + u + v), d = at(corner + v);
  // Corners are stored before the triangles change the octree.
  body.sim->StoreCornerPositionsInOctree();
  octree.InsertCutTriangle(a, b, c, tag);
  octree.InsertCutTriangle(a, c, d, tag);
  octree.ExtractSurface();
  return body.sim->BuildHierarchy(true);
}
