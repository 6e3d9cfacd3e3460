/*
 * Turns right-button mouse input into edits of the CutSim model, according to mode_: picking,
 * toggling fixations, dragging a force, dragging a vertex, or drawing cut strokes. Press clears
 * the last drag, then records the mode and the press pixel. Move acts only while the mode still
 * matches, and Release finishes the action. SetViewMatrix, SetScreenSize and SetProjection provide
 * the camera frame and view plane that PickRay and ScreenOffset use. A cut stroke keeps one screen
 * point, ray, depth and stroke id per mouse sample. It places path points on the mesh, records
 * each segment as it appears, and cuts the octree on release.
 */
#include "app/editor.h"

#include <cmath>
#include <fstream>
#include <locale>
#include <ostream>

#include "app/recorder.h"
#include "app/scene.h"
#include "geometry/matrix4.h"

Editor::Editor(ObjectPicker& picker, Scene& scene, Recorder& recorder, EditorServices services, std::wostream* log,
               int logLevel)
    : picker_(picker), scene_(scene), recorder_(recorder), services_(std::move(services)), log_(log),
      logLevel_(logLevel) {}

void Editor::SetViewMatrix(const Mat4f& view) {
  viewMatrix_ = view;
  CameraFrame frame = CameraFrameFromView(view);
  cameraPosition_ = frame.position;
  cameraForward_ = frame.forward;
  cameraRight_ = frame.right;
  cameraUp_ = frame.up;
}

void Editor::SetScreenSize(int width, int height) {
  // Sizes of zero or less are stored as 1, so PickRay never divides by zero.
  screenWidth_ = width > 0 ? width : 1;
  screenHeight_ = height > 0 ? height : 1;
}

void Editor::SetProjection(float aspectRatio, float fieldOfViewDegrees) {
  // Size of the view plane at distance 1. For example, a 90 degree field of view gives a height of
  // 2 tan 45° = 2, and an aspect of 1.5 gives a width of 3.
  viewHeight_ = 2.0f * std::tan(fieldOfViewDegrees * 3.14159265358979f / 180.0f / 2.0f);
  viewWidth_ = aspectRatio * viewHeight_;
}

void Editor::PickRay(int x, int y, Vec3f& origin, Vec3f& direction) const {
  // The pixel centre maps into [-0.5, 0.5] of the view plane. For example, x = 0 on an 800-pixel
  // screen with width 3 gives (0.5/800 − 0.5)·3 ≈ −1.498.
  float u = ((x + 0.5f) / screenWidth_ - 0.5f) * viewWidth_;
  float v = ((y + 0.5f) / screenHeight_ - 0.5f) * viewHeight_;
  origin = cameraPosition_;
  // Up is subtracted because screen y grows downward.
  direction = Normalize(cameraForward_ + cameraRight_ * u - cameraUp_ * v);
}

bool Editor::HandleMouse(const InputMessage& message) {
  // after a failed load there is no model to edit
  if (!scene_.loaded || !scene_.cutSim || !scene_.octree) {
    ClearDrag();
    return false;
  }
  switch (message.type) {
    case InputType::ButtonDown:
    case InputType::ButtonDoubleClick:
      // A double-click is treated like a press. Buttons other than the right one are never handled
      // here.
      if (message.button != kButtonRight) return false;
      return Press(message.x, message.y);
    case InputType::MouseMove:
      return Move(message.x, message.y);
    case InputType::ButtonUp:
      // A release ends only a drag that a press started. Pick mode never sets dragging_, so its
      // release is not handled.
      if (message.button != kButtonRight || !dragging_) return false;
      Release(message.x, message.y);
      dragging_ = false;
      return true;
    default:
      return false;
  }
}

void Editor::ClearDrag() {
  dragging_ = false;
  affected_.clear();
  currentForce_ = Vec3f();
  grabbedPoint_ = Vec3f();
}

bool Editor::Press(int x, int y) {
  // a press always starts from a clean drag state, so a release under
  // another mode never acts on what an earlier drag left behind
  ClearDrag();
  dragMode_ = mode_;
  pressX_ = x;
  pressY_ = y;
  switch (mode_) {
    case kModePick: {
      uint32_t id = picker_.ReadObjectId(x, y);
      if (ObjectKindOf(id) == kKindSurfaceVertex && log_) {
        *log_ << L"Clicked surface vertex " << ObjectIndexOf(id) << std::endl;
      }
      // Reports the press as handled only when something is under the cursor (the id is not 0).
      return id != 0;
    }
    case kModeFixations:
      dragging_ = true;
      return true;
    case kModeForce:
      return StartForceDrag(x, y);
    case kModeVertexDrag:
      return StartVertexDrag(x, y);
    case kModeCut:
      StartCutStroke(x, y);
      return true;
    default:
      return false;
  }
}

bool Editor::Move(int x, int y) {
  // Switching mode during a drag stops Move from acting on it.
  if (!dragging_ || mode_ != dragMode_) return false;
  switch (mode_) {
    case kModeForce:
      UpdateForce(x, y);
      return true;
    case kModeVertexDrag:
      DragVertex(x, y);
      return true;
    case kModeCut:
      ExtendCutStroke(x, y);
      return true;
    default:
      return false;
  }
}

void Editor::Release(int x, int y) {
  switch (mode_) {
    case kModeFixations:
      ToggleFixations(x, y);
      break;
    case kModeForce:
      if (dragMode_ == kModeForce) EndForceDrag();
      break;
    case kModeVertexDrag:
      if (dragMode_ == kModeVertexDrag) PropagateConstraints();
      break;
    case kModeCut:
      if (dragMode_ == kModeCut) EndCutStroke();
      break;
    default:
      break;
  }
}

// Handles and arrows map through renderVertices to a level-0 vertex index. Anything else, or an
// index outside the current model, gives -1.
int Editor::VertexOfHandle(uint32_t id) const {
  uint32_t kind = ObjectKindOf(id);
  if (kind != kKindHandle && kind != kKindArrow) return -1;
  const CutSim* sim = scene_.cutSim.get();
  if (!sim) return -1;
  // the model may have been rebuilt since the image was drawn
  uint32_t index = ObjectIndexOf(id);
  if (index >= sim->renderVertices.size()) return -1;
  int vertex = sim->renderVertices[index];
  return vertex >= 0 && vertex < sim->vertexCount[0] ? vertex : -1;
}

void Editor::PropagateConstraints() { scene_.cutSim->PropagateConstraints(scene_.cutSim->numEmbeddedLevels); }

void Editor::ToggleFixations(int x, int y) {
  CutSim& sim = *scene_.cutSim;
  // A press and release on the same pixel toggles one handle. Any movement selects every handle in
  // the rectangle between the two points.
  if (x == pressX_ && y == pressY_) {
    uint32_t id = picker_.ReadObjectId(x, y);
    if (ObjectKindOf(id) == kKindHandle) {
      int vertex = VertexOfHandle(id);
      if (vertex >= 0) {
        if (log_) *log_ << L"Toggled fixation of vertex " << vertex << std::endl;
        sim.SetVertexFixed(0, vertex, !sim.vertexFixed[0][vertex]);
      }
    } else if (ObjectKindOf(id) == kKindSurfaceVertex && log_) {
      *log_ << L"Clicked surface vertex " << ObjectIndexOf(id) << std::endl;
    }
  } else {
    std::set<uint32_t> ids;
    picker_.ReadObjectIds(pressX_, pressY_, x, y, ids);
    std::vector<int> vertices;
    int fixed = 0, free = 0;
    for (uint32_t id : ids) {
      if (ObjectKindOf(id) != kKindHandle) continue;
      int vertex = VertexOfHandle(id);
      if (vertex < 0) continue;
      vertices.push_back(vertex);
      (sim.vertexFixed[0][vertex] ? fixed : free) += 1;
    }
    // The majority decides, and a tie frees. For example, 3 free and 2 fixed fixes all 5, while 2
    // and 2 frees all 4.
    bool fix = free > fixed;
    for (int vertex : vertices) sim.SetVertexFixed(0, vertex, fix);
  }
  PropagateConstraints();
}

// Maps the pixel offset from the press point to a world vector in the camera plane, so one pixel
// is one cameraRight_ length.
Vec3f Editor::ScreenOffset(int x, int y) const {
  float dx = static_cast<float>(x - pressX_), dy = static_cast<float>(y - pressY_);
  return cameraRight_ * dx - cameraUp_ * dy;
}

bool Editor::StartForceDrag(int x, int y) {
  int picked = VertexOfHandle(picker_.ReadObjectId(x, y));
  if (picked < 0) return false;
  CutSim& sim = *scene_.cutSim;
  const Vec3d h = sim.voxelSize;
  const Vec3i& p = sim.vertexPosition[0][picked];
  // Vertex positions are integer grid coordinates, and multiplying by voxelSize turns them into
  // world units.
  Vec3d grabbed(p.x * h.x, p.y * h.y, p.z * h.z);
  grabbedPoint_ = Vec3f(grabbed);
  const double r = scene_.forceSphereRadius;
  double sum = 0;
  for (int v = 0; v < sim.vertexCount[0]; ++v) {
    const Vec3i& q = sim.vertexPosition[0][v];
    double d = Length(Vec3d(q.x * h.x, q.y * h.y, q.z * h.z) - grabbed);
    if (d < r) {
      // Gaussian falloff: distance 0 gives 1, r/2 gives e^-0.4 ≈ 0.67, and just inside r gives
      // about e^-1.6 ≈ 0.20.
      double w = std::exp(-1.6 * d * d / (r * r));
      affected_.emplace_back(v, w);
      sum += w;
    }
  }
  for (auto& [v, w] : affected_) {
    // The grabbed vertex itself has d = 0 and weight 1 whenever r > 0, so sum is positive. After
    // normalising, the weights sum to 1 and the whole force equals currentForce_.
    w /= sum;
    sim.vertexForce[0][v] = Vec3d();
  }
  // The recorder gets a zero force at the grab, and UpdateForce records the growing force after
  // it.
  recorder_.RecordForce(grabbedPoint_, static_cast<float>(r), Vec3f());
  dragging_ = true;
  return true;
}

void Editor::UpdateForce(int x, int y) {
  CutSim& sim = *scene_.cutSim;
  // The force grows with the pixel distance from the press point, not with the last mouse step.
  currentForce_ = ScreenOffset(x, y) * static_cast<float>(scene_.forcePerPixel * 0.1);
  for (const auto& [v, w] : affected_) {
    // The bound check skips vertices that a rebuild since the press has removed.
    if (v < sim.vertexCount[0]) sim.vertexForce[0][v] = Vec3d(currentForce_) * w;
  }
  recorder_.RecordForce(grabbedPoint_, static_cast<float>(scene_.forceSphereRadius), currentForce_);
  // the force acts on the simulation level while the drag goes on
  PropagateConstraints();
}

void Editor::EndForceDrag() {
  // The grab point and the final force are appended in the classic locale. The forces stay on the
  // vertices after release until Clear Forces zeroes them.
  std::ofstream out(services_.forceLogPath, std::ios::app);
  if (out) {
    out.imbue(std::locale::classic());
    out << grabbedPoint_.x << " " << grabbedPoint_.y << " " << grabbedPoint_.z << "   " << currentForce_.x << " "
        << currentForce_.y << " " << currentForce_.z << "\n";
  }
  // The warning appears only once per editor.
  if ((!out || !out.good()) && !forceLogWarned_ && log_) {
    *log_ << L"WARNING: Cannot append to the force log \"" << services_.forceLogPath.c_str()
          << L"\"; force drags are not logged" << std::endl;
    forceLogWarned_ = true;
  }
  PropagateConstraints();
}

bool Editor::StartVertexDrag(int x, int y) {
  int picked = VertexOfHandle(picker_.ReadObjectId(x, y));
  if (picked < 0) return false;
  CutSim& sim = *scene_.cutSim;
  const Vec3i& p = sim.vertexPosition[0][picked];
  grabbedPoint_ = Vec3f(Vec3d(p.x * sim.voxelSize.x, p.y * sim.voxelSize.y, p.z * sim.voxelSize.z));
  // A vertex drag moves just the picked vertex, with weight 1.
  affected_.emplace_back(picked, 1.0);
  dragging_ = true;
  return true;
}

void Editor::DragVertex(int x, int y) {
  CutSim& sim = *scene_.cutSim;
  // The offset is scaled by 0.001·forcePerPixel and measured from the press point.
  Vec3d delta(ScreenOffset(x, y) * static_cast<float>(0.001 * scene_.forcePerPixel));
  const int top = sim.numEmbeddedLevels;
  for (const auto& [vertex, weight] : affected_) {
    if (vertex >= sim.vertexCount[0]) continue;
    // The simulation runs on level `top`; a finest vertex follows it through
    // the prolongation stencils. Moving the coarse vertices of its stencil by
    // c_J * delta / sum(c^2) moves the finest vertex by exactly delta.
    std::vector<std::pair<int32_t, double>> stencil = {{vertex, 1.0}};
    for (int level = 0; level < top; ++level) {
      std::vector<std::pair<int32_t, double>> coarse;
      for (const auto& [i, c] : stencil) {
        for (int k = 0; k < 8; ++k) {
          // Prolongation weights are in eighths. A zero weight means that slot has no coarse
          // vertex.
          int32_t w = sim.prolongationWeights[level][i][k];
          if (w == 0) continue;
          int32_t j = sim.prolongationVertices[level][i][k];
          bool merged = false;
          // A coarse vertex reached through several fine vertices collects the sum of their
          // coefficients.
          for (auto& entry : coarse) {
            if (entry.first == j) {
              entry.second += c * w / 8.0;
              merged = true;
            }
          }
          if (!merged) coarse.emplace_back(j, c * w / 8.0);
        }
      }
      stencil.swap(coarse);
    }
    double norm = 0;
    for (const auto& entry : stencil) norm += entry.second * entry.second;
    // An empty or all-zero stencil has nothing to move, so the vertex is skipped.
    if (!(norm > 0.0)) continue;
    for (const auto& [j, c] : stencil) {
      // For example, a single coarse vertex with c = 1 moves by delta. Two with c = 0.5 each give
      // norm 0.5, each moves by delta, and the finest vertex moves by 0.5·delta + 0.5·delta =
      // delta.
      Vec3d move = delta * (weight * c / norm);
      sim.vertexX[top][j] += move;
      // The previous position shifts by the same amount, so the difference between the two
      // positions does not change.
      sim.vertexPreviousX[top][j] += move;
    }
    // When the simulation level is coarser, the finest vertex is also moved directly by the same
    // amount.
    if (top > 0) {
      sim.vertexX[0][vertex] += delta * weight;
      sim.vertexPreviousX[0][vertex] += delta * weight;
    }
  }
  // Copying the positions into the octree lets the surface follow the drag.
  sim.CopyVertexPositionsIntoOctree();
}

void Editor::AddScreenPoint(int x, int y) {
  Vec3f origin, direction;
  PickRay(x, y, origin, direction);
  // Four parallel arrays, one entry per mouse sample: pixel, ray direction, cutting depth and
  // stroke id.
  screenPoints_.emplace_back(x, y);
  rayDirections_.push_back(direction);
  depths_.push_back(cuttingDepth_);
  cutIds_.push_back(strokeCounter_);
}

void Editor::StartCutStroke(int x, int y) {
  // Each stroke gets a new id, which all of its triangles carry.
  ++strokeCounter_;
  screenPoints_.clear();
  pathPoints_.clear();
  rayDirections_.clear();
  depths_.clear();
  cutIds_.clear();
  placedCount_ = 0;
  // The first segment ends at index 1, so nothing is cut yet.
  firstUncut_ = 1;
  dragging_ = true;
  AddScreenPoint(x, y);
  Vec3f origin, direction, hit;
  PickRay(x, y, origin, direction);
  // The stroke's first path point exists only if its ray hits the mesh.
  if (scene_.mesh.IntersectRay(origin, direction, hit)) {
    pathPoints_.push_back(hit);
    placedCount_ = 1;
  }
}

void Editor::AppendPathPoint(const Vec3f& point) {
  pathPoints_.push_back(point);
  if (pathPoints_.size() >= 2) RecordLastSegment();
}

void Editor::ExtendCutStroke(int x, int y) {
  AddScreenPoint(x, y);
  Vec3f origin, direction, hit;
  PickRay(x, y, origin, direction);
  if (!scene_.mesh.IntersectRay(origin, direction, hit)) return;  // the point waits
  // The distance from the camera to the hit, used to place any earlier samples that missed the
  // mesh.
  float s = Length(hit - origin);
  // earlier points without a path point get one at the hit's distance along their own rays
  while (pathPoints_.size() + 1 < screenPoints_.size()) {
    AppendPathPoint(cameraPosition_ + rayDirections_[pathPoints_.size()] * s);
  }
  AppendPathPoint(hit);
  placedCount_ = screenPoints_.size();
}

void Editor::EndCutStroke() {
  // When no sample of the stroke hit the mesh, no path points exist, and CutAlongToolPath then
  // returns without cutting.
  if (!pathPoints_.empty()) {
    // Samples still without a path point are placed at the distance of the last placed point along
    // their own rays.
    float t = Length(cameraPosition_ - pathPoints_.back());
    while (pathPoints_.size() < screenPoints_.size()) {
      AppendPathPoint(cameraPosition_ + rayDirections_[pathPoints_.size()] * t);
    }
    placedCount_ = screenPoints_.size();
  }
  CutAlongToolPath();
}

void Editor::SegmentTriangles(int b, Vec3f first[3], Vec3f second[3]) const {
  // Each segment's quad runs from w behind the path points, toward the camera, to each point's
  // depth beyond them. For example, a mean voxel size of 0.01 gives w = 0.5.
  const float w = 50.0f * scene_.meanVoxelSize;
  const Vec3f& p0 = pathPoints_[b - 1];
  const Vec3f& p1 = pathPoints_[b];
  const Vec3f& d0 = rayDirections_[b - 1];
  const Vec3f& d1 = rayDirections_[b];
  // The two triangles share the diagonal from bb to c and together cover the quad a, bb, e, c.
  Vec3f a = p0 - d0 * w, bb = p1 - d1 * w, c = p0 + d0 * depths_[b - 1], e = p1 + d1 * depths_[b];
  first[0] = a;
  first[1] = bb;
  first[2] = c;
  second[0] = c;
  second[1] = bb;
  second[2] = e;
}

void Editor::RecordLastSegment() {
  // Records the segment that ends at the newest path point. The recorder therefore gets each
  // segment as it is placed, while the octree is cut only at release.
  int b = static_cast<int>(pathPoints_.size()) - 1;
  Vec3f first[3], second[3];
  SegmentTriangles(b, first, second);
  recorder_.RecordCut(first, strokeCounter_);
  recorder_.RecordCut(second, strokeCounter_);
}
