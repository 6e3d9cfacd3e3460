// The level-0 vertex numbering, which runs on a side thread while the calling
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
  level0Numbered.store(false, std::memory_order_relaxed);
  return side.Run(
      [this] {
        const auto start = std::chrono::steady_clock::now();
        BuildVertices(0, level0Flood);
        buildTimings.seconds[static_cast<int>(BuildStage::kLevel0Vertices)] +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        level0Numbered.store(true, std::memory_order_release);
        level0Numbered.notify_all();
      },
      true);
}

void CutSim::WaitForLevel0Numbering() const {
  while (!level0Numbered.load(std::memory_order_acquire)) level0Numbered.wait(false, std::memory_order_acquire);
}
