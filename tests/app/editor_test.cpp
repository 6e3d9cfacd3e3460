/*
 * Tests the editor's mouse modes on a voxelised box scene. The fixture writes the mesh and scene
 * file into a temporary folder, loads a Scene, and wraps it in a Recorder and an Editor. It sets a
 * fixed camera and screen, and a file chooser that records dialog titles. FakePicker stands in for
 * the rendered ID buffer, so each test places handle IDs at pixels. It then sends press, move and
 * release messages and checks the CutSim arrays, the log text and the force or cutting-surface
 * files the editor writes.
 */
#include "app/editor.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "app/recorder.h"
#include "app/scene.h"
#include "support/temp_folder.h"

namespace {

// Object IDs placed at pixels by the test instead of a rendered image.
class FakePicker : public ObjectPicker {
 public:
  // Any pixel without an entry reads as ID 0, which is what a press on empty screen sees.
  uint32_t ReadObjectId(int x, int y) override {
    auto found = ids.find({x, y});
    return found == ids.end() ? 0 : found->second;
  }
  // Corners are ordered with min/max and the bounds are inclusive, so a drag in any direction
  // selects the same pixels. Every ID inside is added to the caller's set.
  void ReadObjectIds(int x0, int y0, int x1, int y1, std::set<uint32_t>& out) override {
    for (const auto& [pixel, id] : ids) {
      if (pixel.first >= std::min(x0, x1) && pixel.first <= std::max(x0, x1) && pixel.second >= std::min(y0, y1) &&
          pixel.second <= std::max(y0, y1)) {
        out.insert(id);
      }
    }
  }
  // Keyed by (x, y) pixel.
  std::map<std::pair<int, int>, uint32_t> ids;
};

InputMessage Mouse(InputType type, int x, int y, int button = kButtonRight) {
  InputMessage m;
  m.type = type;
  m.button = button;
  m.x = x;
  m.y = y;
  return m;
}

// A camera at (-2, 0.2, 0.2) looking along +x with z up: right is -y.
Mat4f ViewAlongX(const Vec3f& eye) {
  Mat4f v = Mat4f::Identity();
  const float rows[3][3] = {{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) v(r, c) = rows[r][c];
    // The translation is minus each axis dotted with the eye. For eye (-2, 0.2, 0.2) the column is
    // (0.2, -0.2, -2).
    v(r, 3) = -(rows[r][0] * eye.x + rows[r][1] * eye.y + rows[r][2] * eye.z);
  }
  return v;
}

struct EditorFixture : ::testing::Test {
  // By default the scene has two levels, one of them embedded.
  void SetUp() override { LoadBox("NUM_LEVELS: 2\nNUM_EMBEDDED_LEVELS: 1\n"); }

  void LoadBox(const std::string& levels) {
    // The box spans 0..0.8 in x and 0..0.4 in y and z. With 0.1 voxels, grid positions run x 0..8
    // and y, z 0..4, which is the range HandleId and Vertex address.
    folder.Write("box.obj",
                 "v 0 0 0\nv 0.8 0 0\nv 0 0.4 0\nv 0.8 0.4 0\nv 0 0 0.4\nv 0.8 0 0.4\nv 0 0.4 0.4\nv 0.8 0.4 0.4\n"
                 "f 1 5 7\nf 1 7 3\nf 2 4 8\nf 2 8 6\nf 1 2 6\nf 1 6 5\nf 3 7 8\nf 3 8 4\nf 1 3 4\nf 1 4 2\n"
                 "f 5 6 8\nf 5 8 7\n");
    // The level lines are appended last, so tests can call LoadBox again with another hierarchy.
    folder.Write("scene.txt",
                 "VOXEL_SIZE: 0.1 0.1 0.1\nELASTIC_MODULUS: 10000\nPOISSON_RATIO: 0.3\nDENSITY: 1000\n"
                 "DAMPING_FACTOR: 1\nTIME_STEP: 0.02\nMESH: box.obj\nEDITOR_FORCE_SPHERE_RADIUS: 0.25\n" + levels);
    scene = std::make_unique<Scene>();
    ASSERT_TRUE(scene->Load(folder.WideFile("scene.txt"), 0, nullptr));
    recorder = std::make_unique<Recorder>(scene.get(), [] { return CameraPose(); });
    EditorServices services;
    services.forceLogPath = folder.File("forces.txt");
    services.cuttingSurfacePath = folder.File("cuttingsurface.txt");
    // An empty dialogAnswer makes the chooser report a cancel (false). Every title asked is kept
    // for checks.
    services.chooseFile = [this](const std::wstring& title, const std::wstring&, const std::wstring&, bool,
                                 std::wstring& result) {
      dialogTitles.push_back(title);
      if (dialogAnswer.empty()) return false;
      result = dialogAnswer;
      return true;
    };
    editor = std::make_unique<Editor>(picker, *scene, *recorder, services, &log);
    editor->SetScreenSize(800, 600);
    editor->SetProjection(800.0f / 600.0f, 45.0f);
    editor->SetViewMatrix(ViewAlongX(Vec3f(-2, 0.2f, 0.2f)));
    // 0.12 is the default blade depth. The cut test raises it.
    editor->SetCuttingDepth(0.12f);
  }

  // ID of the handle of the finest vertex at a grid position.
  uint32_t HandleId(int x, int y, int z) {
    // Grid position, then finest vertex, then render vertex index. The kind goes in the top four
    // bits and the index in the low 28.
    int vertex = scene->cutSim->vertexLookup.at({x, y, z});
    int index = scene->cutSim->renderVertexIndex[vertex];
    EXPECT_GE(index, 0);
    return (kKindHandle << 28) | static_cast<uint32_t>(index);
  }
  int Vertex(int x, int y, int z) { return scene->cutSim->vertexLookup.at({x, y, z}); }

  TempFolder folder;
  std::unique_ptr<Scene> scene;
  std::unique_ptr<Recorder> recorder;
  std::unique_ptr<Editor> editor;
  FakePicker picker;
  std::wostringstream log;
  std::vector<std::wstring> dialogTitles;
  std::wstring dialogAnswer;
};

}  // namespace

TEST_F(EditorFixture, ClickTogglesOneFixationAndRectanglesFollowTheMajority) {
  CutSim& sim = *scene->cutSim;
  editor->SetMode(Editor::kModeFixations);
  // The first click toggles vertex (0,0,0) from free to fixed and logs that single vertex.
  picker.ids[{10, 10}] = HandleId(0, 0, 0);
  EXPECT_TRUE(editor->HandleMouse(Mouse(InputType::ButtonDown, 10, 10)));
  EXPECT_TRUE(editor->HandleMouse(Mouse(InputType::ButtonUp, 10, 10)));
  EXPECT_TRUE(sim.vertexFixed[0][Vertex(0, 0, 0)]);
  EXPECT_EQ(log.str(), L"Toggled fixation of vertex " + std::to_wstring(Vertex(0, 0, 0)) + L"\n");

  // five handles, two fixed: fixing wins
  picker.ids.clear();
  const int xs[] = {0, 1, 2, 3, 4};
  for (int i = 0; i < 5; ++i) picker.ids[{100 + i, 100}] = HandleId(xs[i], 0, 0);
  // Now (0,0,0) and (1,0,0) are fixed and three of the five are free. The rectangle fixes all
  // five.
  sim.SetVertexFixed(0, Vertex(1, 0, 0), true);
  // The rectangle 99..110 by 99..101 covers the handle pixels 100..104 on row 100.
  editor->HandleMouse(Mouse(InputType::ButtonDown, 99, 99));
  editor->HandleMouse(Mouse(InputType::ButtonUp, 110, 101));
  for (int x : xs) EXPECT_TRUE(sim.vertexFixed[0][Vertex(x, 0, 0)]);
  // two free and two fixed: releasing wins
  picker.ids.erase({104, 100});
  sim.SetVertexFixed(0, Vertex(2, 0, 0), false);
  sim.SetVertexFixed(0, Vertex(3, 0, 0), false);
  editor->HandleMouse(Mouse(InputType::ButtonDown, 99, 99));
  editor->HandleMouse(Mouse(InputType::ButtonUp, 110, 101));
  for (int x : {0, 1, 2, 3}) EXPECT_FALSE(sim.vertexFixed[0][Vertex(x, 0, 0)]);
  EXPECT_TRUE(sim.vertexFixed[0][Vertex(4, 0, 0)]);
  // fixations reach the simulation level
  int coarseFixed = 0;
  // Level 1 is the simulation level. A fixed finest vertex must mark some coarse vertex fixed.
  for (int v = 0; v < sim.vertexCount[1]; ++v) coarseFixed += sim.vertexFixed[1][v];
  EXPECT_GT(coarseFixed, 0);
}

TEST_F(EditorFixture, ForceDragTenPixelsRightPullsAlongTheCameraRight) {
  CutSim& sim = *scene->cutSim;
  editor->SetMode(Editor::kModeForce);
  picker.ids[{400, 300}] = HandleId(4, 2, 4);
  ASSERT_TRUE(editor->HandleMouse(Mouse(InputType::ButtonDown, 400, 300)));
  // A drag of 10 px gives 10 * 0.1 * 0.1 = 0.1 along the camera's right, that is, force y = -0.1.
  ASSERT_TRUE(editor->HandleMouse(Mouse(InputType::MouseMove, 410, 300)));
  // right is -y for this camera; F = right * 10 px * 0.1 per pixel * 0.1
  EXPECT_NEAR(editor->currentForce().y, -0.1f, 1e-6f);
  EXPECT_NEAR(editor->currentForce().x, 0.0f, 1e-6f);
  Vec3d total;
  double largest = 0;
  int largestVertex = -1;
  // The force is spread over the vertices within the 0.25 sphere. The grabbed vertex has the
  // largest weight, and the weighted shares sum to the whole force.
  for (const auto& [v, w] : editor->affectedVertices()) {
    total += sim.vertexForce[0][v];
    if (w > largest) largest = w, largestVertex = v;
  }
  EXPECT_EQ(largestVertex, Vertex(4, 2, 4));
  EXPECT_GT(editor->affectedVertices().size(), 5u);
  EXPECT_NEAR(total.y, -0.1, 1e-6);
  // while the drag goes on the force reaches the simulation level
  Vec3d coarse;
  for (int v = 0; v < sim.vertexCount[1]; ++v) coarse += sim.vertexForce[1][v];
  EXPECT_NEAR(coarse.y, -0.1, 1e-6);
  EXPECT_TRUE(editor->HandleMouse(Mouse(InputType::ButtonUp, 410, 300)));
  // The log line is the grabbed point, grid (4,2,4) times 0.1, followed by the force.
  EXPECT_EQ(TempFolder::Read(folder.File("forces.txt")), "0.4 0.2 0.4   0 -0.1 0\n");
}

TEST_F(EditorFixture, PressMissingEverythingIsNotConsumedAndStaleDragsDoNothing) {
  editor->SetMode(Editor::kModeForce);
  // In force mode a press that hits no handle is not consumed, and the following move is ignored
  // as well.
  EXPECT_FALSE(editor->HandleMouse(Mouse(InputType::ButtonDown, 5, 5)));
  EXPECT_FALSE(editor->HandleMouse(Mouse(InputType::MouseMove, 6, 5)));
  // a fixation drag released in force mode logs no force
  editor->SetMode(Editor::kModeFixations);
  // In fixation mode a press on empty screen still starts a rectangle, so it is consumed.
  EXPECT_TRUE(editor->HandleMouse(Mouse(InputType::ButtonDown, 5, 5)));
  editor->SetMode(Editor::kModeForce);
  // The release finishes that rectangle even though the mode has changed. No force line is
  // written.
  EXPECT_TRUE(editor->HandleMouse(Mouse(InputType::ButtonUp, 50, 5)));
  EXPECT_TRUE(TempFolder::Read(folder.File("forces.txt")).empty());
  // an ID from before a rebuild that no longer names a render vertex is ignored
  picker.ids[{7, 7}] = (kKindHandle << 28) | 0x0FFFFFF;
  EXPECT_FALSE(editor->HandleMouse(Mouse(InputType::ButtonDown, 7, 7)));
}

TEST_F(EditorFixture, VertexDragMovesTheBodyThroughTheSimulationLevel) {
  CutSim& sim = *scene->cutSim;
  editor->SetMode(Editor::kModeVertexDrag);
  int v = Vertex(8, 4, 4);
  Vec3d before = sim.vertexX[0][v];
  picker.ids[{400, 300}] = HandleId(8, 4, 4);
  ASSERT_TRUE(editor->HandleMouse(Mouse(InputType::ButtonDown, 400, 300)));
  // 10 px up moves the target along +z by 10 * 0.001 * 0.1 = 0.001.
  ASSERT_TRUE(editor->HandleMouse(Mouse(InputType::MouseMove, 400, 290)));  // 10 px up
  editor->HandleMouse(Mouse(InputType::ButtonUp, 400, 290));
  // the finest vertex follows the simulation level again and has moved up by 10 * 0.001 * 0.1
  sim.CopyVertexPositionsIntoOctree();
  Vec3d after = sim.vertexX[0][v];
  EXPECT_NEAR(after.z - before.z, 0.001, 1e-9);
  EXPECT_NEAR(after.y - before.y, 0.0, 1e-9);
}

TEST_F(EditorFixture, CutStrokeAcrossTheBoxSeversIt) {
  CutSim& sim = *scene->cutSim;
  const int verticesBefore = sim.vertexCount[0];
  editor->SetMode(Editor::kModeCut);
  editor->SetCuttingDepth(1.0f);  // the blade reaches through the whole box
  // a vertical stroke through the middle of the box, starting above it
  ASSERT_TRUE(editor->HandleMouse(Mouse(InputType::ButtonDown, 400, 100)));
  EXPECT_TRUE(editor->pathPoints().empty());
  // Twenty moves at y = 120..500, plus the press, give 21 path points.
  for (int y = 120; y <= 500; y += 20) editor->HandleMouse(Mouse(InputType::MouseMove, 400, y));
  ASSERT_TRUE(editor->HandleMouse(Mouse(InputType::ButtonUp, 400, 500)));
  const auto& path = editor->pathPoints();
  ASSERT_EQ(path.size(), 21u);
  // the first, waiting point got a path point at the first hit's distance along its own ray
  const Vec3f eye(-2, 0.2f, 0.2f);
  size_t firstHit = 0;
  while (firstHit < path.size() && std::fabs(path[firstHit].x) > 1e-4f) ++firstHit;
  ASSERT_GT(firstHit, 0u);
  ASSERT_LT(firstHit, path.size());
  EXPECT_NEAR(Length(path[0] - eye), Length(path[firstHit] - eye), 1e-5f);
  std::string lines = TempFolder::Read(folder.File("cuttingsurface.txt"));
  // 21 points make 20 segments, each written as two triangle lines.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2 * 20);
  EXPECT_GT(sim.vertexCount[0], verticesBefore);
  // the plane y = 0.2 now separates the body: no level-0 face crosses it
  bool crossing = false;
  for (int c = 0; c < sim.cellCount[0]; ++c) {
    // Checks face slot 2 of each level-0 cell. No cell at grid y 2 may still link to a neighbour
    // with y below 2.
    for (int k = 0; k < sim.faceNeighbourCount[0][6 * c + 2]; ++k) {
      int n = sim.faceNeighbours[0][(6 * c + 2) * sim.faceSlotCount[0] + k];
      if (sim.cellPosition[0][c].y == 2 && sim.cellPosition[0][n].y < 2) crossing = true;
    }
  }
  EXPECT_FALSE(crossing);
  // a second release without new points cuts nothing more
  std::string before = TempFolder::Read(folder.File("cuttingsurface.txt"));
  // The path is already used up, so the file stays unchanged.
  editor->CutAlongToolPath();
  EXPECT_EQ(TempFolder::Read(folder.File("cuttingsurface.txt")), before);
}

TEST_F(EditorFixture, CutFromFileRecordsTheImport) {
  // Each line holds three triangle corners and a trailing group number.
  std::string file = folder.Write("cut.txt",
                                  "0.4 -1 -1   0.4 2 -1   0.4 -1 2   1\n0.4 2 -1   0.4 2 2   0.4 -1 2   1\n"
                                  "0.5 -1 -1   0.5 2 -1   0.5 -1 2   1\n0.6 -1 -1   0.6 2 -1   0.6 -1 2   2\n"
                                  "0.6 2 -1   0.6 2 2   0.6 -1 2   2\n");
  const int verticesBefore = scene->cutSim->vertexCount[0];
  dialogAnswer = folder.WideFile("import.rec");
  ASSERT_TRUE(editor->CutFromFile(folder.WideFile("cut.txt")));
  // Importing asks once where to save a recording. It then records one cut per triangle and stops
  // recording.
  EXPECT_EQ(dialogTitles, std::vector<std::wstring>{L"Save recording"});
  EXPECT_EQ(TempFolder::Read(folder.File("import.rec")).size(), 288u);
  ASSERT_EQ(recorder->cutRecords().size(), 5u);
  EXPECT_NEAR(recorder->cutRecords()[0].time, 0.6, 1e-12);
  EXPECT_NEAR(recorder->cutRecords()[3].time, 1.3, 1e-12);
  EXPECT_FALSE(recorder->IsRecording());
  EXPECT_GT(scene->cutSim->vertexCount[0], verticesBefore);
  (void)file;
}

TEST_F(EditorFixture, MalformedCuttingSurfaceCutsNothing) {
  folder.Write("bad.txt", "0.4 -1 -1   0.4 2 -1   0.4 -1 2   1\n0.4 2 -1   0.4 nan -1   0.4 -1 2   1\n");
  const int verticesBefore = scene->cutSim->vertexCount[0];
  const size_t cutVertices = scene->octree->cutTriangleVertices.size();
  EXPECT_FALSE(editor->CutFromFile(folder.WideFile("bad.txt")));
  EXPECT_EQ(log.str(),
            L"ERROR: Error parsing line 2 of cutting surface file \"" + folder.WideFile("bad.txt") + L"\"\n");
  EXPECT_FALSE(recorder->IsRecording());
  EXPECT_EQ(scene->octree->cutTriangleVertices.size(), cutVertices);
  EXPECT_EQ(scene->cutSim->vertexCount[0], verticesBefore);
  EXPECT_TRUE(dialogTitles.empty());
  log.str(L"");
  // A missing file gives its own error message.
  EXPECT_FALSE(editor->CutFromFile(folder.WideFile("none.txt")));
  EXPECT_EQ(log.str(), L"ERROR: Cannot open cutting surface file \"" + folder.WideFile("none.txt") + L"\"\n");
}
