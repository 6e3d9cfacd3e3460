// The parts of BuildHierarchy that run on a side thread while the calling
// thread builds the coarser levels' cells and numbers their vertices.
#include <omp.h>

#include <chrono>

#include "cutsim/cut_sim.h"

bool CutSim::NumbersLevel0Beside() const {
  // the numbering has no parallel loop, so a second core pays for any build;
  // one found busy by the last concurrent build is left alone
  return concurrentBuildStages && numLevels >= 2 && busyCoreBuildsLeft == 0 && omp_get_max_threads() >= 2 &&
         !omp_in_parallel();
}

bool CutSim::NumberLevel0Beside(SideThread& side) {
  return side.Run(
      [this] {
        const auto start = std::chrono::steady_clock::now();
        BuildVertices(0, level0Flood);
        buildTimings.seconds[static_cast<int>(BuildStage::kLevel0Vertices)] +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      },
      true);
}

bool CutSim::MakeMatricesBeside(SideThread& side) {
  return side.Run(
      [this] {
        RunDerivedStage(BuildStage::kElementMatrices, false);
        RunDerivedStage(BuildStage::kRestForces, false);
      },
      true);
}
