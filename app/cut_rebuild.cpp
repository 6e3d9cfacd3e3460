// The work that follows the insertion of cut triangles. The surface
// extraction and the wavefront update of the distance field read the
// octree's cells and write the surface arrays and the voxel grid; the
// incremental model build reads the cells and writes the model and the cells'
// build flags, which the other two never read. The three therefore run at
// once: the build, mostly sequential, on the calling thread, the surface and
// the field on a second one, which a two-core machine would otherwise leave
// idle for most of the build.
#include <omp.h>

#include <chrono>
#include <thread>

#include "app/scene.h"

namespace {

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

bool Scene::RebuildAfterCut(std::wostream* log) {
  if (!octree || !cutSim) return false;
  cutRebuildTimings = CutRebuildTimings();
  const auto start = Clock::now();
  bool built = false;
  {
    std::jthread surfaceAndField([this] {
      // its own parallel loops would only take the core the build may need
      omp_set_num_threads(1);
      const auto surfaceStart = Clock::now();
      octree->ExtractSurface();
      cutRebuildTimings.surface = SecondsSince(surfaceStart);
      const auto fieldStart = Clock::now();
      UpdateDistanceFieldAfterCut();
      cutRebuildTimings.distanceField = SecondsSince(fieldStart);
      octree->PrefaultRefinementRoom();
    });
    const auto modelStart = Clock::now();
    built = cutSim->BuildHierarchy(true, log);
    cutRebuildTimings.model = SecondsSince(modelStart);
  }  // joins the surface thread: the whole body is consistent again from here
  cutRebuildTimings.total = SecondsSince(start);
  return built;
}
