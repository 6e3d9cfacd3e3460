// Times a tool cut on the liver from the mouse release to the rebuilt model:
// corner positions stored in the octree, the stroke's triangles appended to
// the cutting surface file and inserted, then, as the editor does, the
// surface extracted locally and the distance field updated by the wavefront
// (collision detection on) on a second thread while the finite element model
// is rebuilt incrementally. Each of several 10-segment strokes across the
// liver is timed by phase; medians and the slowest stroke are printed, and
// the medians of the stages of the rebuild. A few time steps run between
// strokes, as in use.
//
//   cut_latency_bench [strokes] [--each]   (--each: one line per stroke too)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/scene.h"
#include "geometry/file_util.h"

namespace {

using Clock = std::chrono::steady_clock;
double Milliseconds(Clock::time_point a, Clock::time_point b) {
  return 1e3 * std::chrono::duration<double>(b - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct PhaseTimes {
  std::vector<double> store, insert, extract, rebuild, wavefront, finish, total;
  std::vector<double> buildStages[HierarchyBuildTimings::kStageCount];
};

// The blade path of one stroke across the liver from above: 11 points on a
// line in x at height z, the view ray straight down, the blade reaching
// `depth` below each point and 50 voxels behind it, as the edit tool forms
// its triangles.
void StrokeTriangles(const Scene& scene, float y, float depth, std::vector<Vec3f>& corners) {
  const Vec3f extent = scene.mesh.bboxHalfExtent * 2.0f;
  const Vec3f low = scene.mesh.bboxCenter - scene.mesh.bboxHalfExtent;
  const Vec3f down(0, 0, -1);
  const float behind = 50.0f * scene.meanVoxelSize;
  corners.clear();
  for (int b = 1; b <= 10; ++b) {
    const Vec3f p0 = low + Vec3f(extent.x * (0.1f + 0.08f * (b - 1)), y * extent.y, 0.8f * extent.z);
    const Vec3f p1 = low + Vec3f(extent.x * (0.1f + 0.08f * b), (y + 0.01f) * extent.y, 0.8f * extent.z);
    const Vec3f a = p0 - down * behind, bb = p1 - down * behind, c = p0 + down * depth, e = p1 + down * depth;
    corners.insert(corners.end(), {a, bb, c, c, bb, e});
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int strokes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const bool each = argc > 2 && std::string(argv[2]) == "--each";
  Scene scene;
  const std::string sceneFile = std::string(VARDEL_SOURCE_DIR) + "/scenes/LiverScene.txt";
  if (!scene.Load(WidenPath(sceneFile), 0, &std::wcout)) return 1;
  scene.SetCollisionDetection(true);
  CutSim& sim = *scene.cutSim;
  Octree& octree = *scene.octree;
  const std::string cutFile = (std::filesystem::temp_directory_path() / "cut_latency_bench_surface.txt").string();
  std::remove(cutFile.c_str());

  PhaseTimes t;
  int concurrentBuilds = 0;
  std::vector<Vec3f> corners;
  const float depth = 0.5f * scene.mesh.bboxHalfExtent.z * 2.0f;
  for (int stroke = 0; stroke < strokes; ++stroke) {
    for (int step = 0; step < 3; ++step) {
      sim.PrepareTimeStep();
      sim.SolveExtended();
      sim.CopyVertexPositionsIntoOctree();
    }
    StrokeTriangles(scene, 0.15f + 0.7f * stroke / std::max(1, strokes - 1), depth, corners);
    // strokes in use are seconds apart: the pages the last cut's rebuild set
    // out to fault in for this one are in by then
    octree.WaitForPrefault();
    const auto t0 = Clock::now();
    sim.StoreCornerPositionsInOctree();
    const auto t1 = Clock::now();
    {
      std::ofstream file(cutFile, std::ios::app | std::ios::binary);
      for (size_t k = 0; k < corners.size(); k += 3) {
        for (int c = 0; c < 3; ++c) file << corners[k + c].x << " " << corners[k + c].y << " " << corners[k + c].z << "   ";
        file << stroke + 1 << "\n";
        octree.InsertCutTriangle(corners[k], corners[k + 1], corners[k + 2], stroke + 1);
      }
    }
    const auto t2 = Clock::now();
    if (!scene.RebuildAfterCut(&std::wcout)) return 1;
    const auto t3 = Clock::now();
    t.store.push_back(Milliseconds(t0, t1));
    t.insert.push_back(Milliseconds(t1, t2));
    t.extract.push_back(1e3 * scene.cutRebuildTimings.surface);
    t.rebuild.push_back(1e3 * scene.cutRebuildTimings.model);
    t.wavefront.push_back(1e3 * scene.cutRebuildTimings.distanceField);
    t.finish.push_back(Milliseconds(t2, t3));
    t.total.push_back(Milliseconds(t0, t3));
    for (int stage = 0; stage < HierarchyBuildTimings::kStageCount; ++stage) {
      t.buildStages[stage].push_back(1e3 * sim.buildTimings.seconds[stage]);
    }
    concurrentBuilds += sim.buildTimings.derivedStagesConcurrent;
    if (each) {
      const double* stage = sim.buildTimings.seconds;
      auto ms = [stage](BuildStage s) { return 1e3 * stage[static_cast<int>(s)]; };
      std::printf("stroke %d: %.1f ms (store %.1f, insert %.1f, build %.1f: level-0 vertices %.1f, coarse vertices %.1f, "
                  "after the numbering %.1f%s; surface %.1f, field %.1f)\n",
                  stroke + 1, t.total.back(), t.store.back(), t.insert.back(), t.rebuild.back(),
                  ms(BuildStage::kLevel0Vertices), ms(BuildStage::kVertices), ms(BuildStage::kDerivedStages),
                  sim.buildTimings.derivedStagesConcurrent ? " on two threads" : "", t.extract.back(),
                  t.wavefront.back());
    }
  }
  std::remove(cutFile.c_str());
  std::printf("liver: %d level-0 vertices, %d simulation vertices after %d strokes\n", sim.vertexCount[0],
              sim.vertexCount[sim.numEmbeddedLevels], strokes);
  std::printf("10-segment stroke, median ms: store corners %.2f, append + insert %.2f, "
              "surface, field and model at once %.2f\n",
              Median(t.store), Median(t.insert), Median(t.finish));
  std::printf("  of which, on the second thread: local ExtractSurface %.2f, UpdateByWavefront %.2f; "
              "on the first: incremental BuildHierarchy %.2f\n",
              Median(t.extract), Median(t.wavefront), Median(t.rebuild));
  std::printf("incremental BuildHierarchy stages, median ms:");
  for (int stage = 0; stage < HierarchyBuildTimings::kStageCount; ++stage) {
    std::printf("%s %s %.2f", stage == 0 ? "" : ",", HierarchyBuildTimings::StageName(stage), Median(t.buildStages[stage]));
  }
  std::printf("\n");
  // on two threads each stage is timed on its own thread: the wall time is what the build waited for
  std::printf("stages from prolongation to bounds on two threads in %d of %d strokes\n", concurrentBuilds, strokes);
  std::printf("cut latency (release to rebuilt model): median %.1f ms, max %.1f ms (target <= 30 ms median)\n",
              Median(t.total), *std::max_element(t.total.begin(), t.total.end()));
  return 0;
}
