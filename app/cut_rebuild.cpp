// The work that follows the insertion of cut triangles. The surface
// extraction and the wavefront update of the distance field read the
// octree's cells and write the surface arrays and the voxel grid; the
// incremental model build reads the cells and writes the model and the cells'
// build flags, which the other two never read. The three therefore run at
// once: the build, mostly sequential, on the calling thread, the surface and
// the field on a second one, which a two-core machine would otherwise leave
// idle for most of the build. The build hands its own side work to that
// thread too, rather than starting a third: the level-0 vertex numbering
// ahead of the field, the second chain of its last stages after it.
#include <chrono>
#include <functional>

#include "app/scene.h"

namespace {

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

bool Scene::RebuildAfterCut(std::wostream* log) {
  if (!octree || !cutSim) return false;
  cutRebuildTimings = CutRebuildTimings();
  const auto start = Clock::now();
  const std::function<void()> surface = [this] {
    const auto surfaceStart = Clock::now();
    octree->ExtractSurface();
    cutRebuildTimings.surface = SecondsSince(surfaceStart);
  };
  const std::function<void()> field = [this] {
    const auto fieldStart = Clock::now();
    UpdateDistanceFieldAfterCut();
    cutRebuildTimings.distanceField = SecondsSince(fieldStart);
  };
  // The build hands the parts it can spare to the same thread, ahead of the
  // field, and runs what is left of these itself once it has nothing else to
  // do.
  SideThread& side = rebuildSide_;
  const bool beside = side.Run(surface) && side.Run(field);
  const auto modelStart = Clock::now();
  const bool built = cutSim->BuildHierarchy(true, log, &side);
  cutRebuildTimings.model = SecondsSince(modelStart);
  if (!beside) {  // no thread to be had
    surface();
    field();
  }
  side.HelpWithTasks();
  // the pages the next cut's cells take, while the simulation goes on
  octree->PrefaultRefinementRoom();
  cutRebuildTimings.total = SecondsSince(start);
  return built;
}
