// The stages of BuildHierarchy after the vertex numbering: prolongation and
// corner stencils, surface vertices, solver records, the embedding map,
// positions, element matrices, rest forces, lumped masses, bounds and
// occupancy. Each reads the numbered levels, which none of them changes, and
// writes arrays of its own (no two share a scratch array); what one reads of
// another is
//   rest forces    <- element matrices
//   bounds         <- embedding map
//   positions      <- solver records (which size x), embedding map (restore),
//                     prolongation stencils (constraint propagation)
//   lumped masses  <- corner stencils, prolongation stencils
// After a cut they run on two threads at once; every stage computes what it
// computes in turn, so the results are the same bit for bit.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "cutsim/cut_sim.h"

namespace {

enum StageNode : int {
  kProlongationNode,
  kMatricesNode,
  kRestForcesNode,
  kSurfaceNode,
  kBoundsNode,
  kEmbeddingNode,
  kCornersNode,
  kRecordsNode,
  kPositionsNode,
  kMassesNode,
  kNodeCount
};

constexpr uint32_t Bit(int node) { return uint32_t{1} << node; }
constexpr uint32_t kAllNodes = Bit(kNodeCount) - 1;

struct StageInputs {
  BuildStage stage;
  uint32_t inputs;  // nodes whose results the stage reads
};

constexpr StageInputs kStages[kNodeCount] = {
    {BuildStage::kProlongationStencils, 0},
    {BuildStage::kElementMatrices, 0},
    {BuildStage::kRestForces, Bit(kMatricesNode)},
    {BuildStage::kSurfaceVertices, 0},
    {BuildStage::kBoundsAndOccupancy, Bit(kEmbeddingNode)},
    {BuildStage::kEmbeddingMap, 0},
    {BuildStage::kCornerStencils, 0},
    {BuildStage::kSolverRecords, 0},
    {BuildStage::kPositions, Bit(kRecordsNode) | Bit(kEmbeddingNode) | Bit(kProlongationNode)},
    {BuildStage::kLumpedMasses, Bit(kCornersNode) | Bit(kProlongationNode)},
};

// Two chains of about equal time (about 9 ms each for a cut in the liver),
// the stages the other chain reads early in each. A thread runs its own
// chain first and then helps with the other.
constexpr int kCallerOrder[kNodeCount] = {kProlongationNode, kMatricesNode, kRestForcesNode, kSurfaceNode,
                                          kBoundsNode,       kEmbeddingNode, kCornersNode,   kRecordsNode,
                                          kPositionsNode,    kMassesNode};
constexpr int kHelperOrder[kNodeCount] = {kEmbeddingNode,    kCornersNode,  kRecordsNode,    kPositionsNode,
                                          kMassesNode,       kProlongationNode, kMatricesNode, kRestForcesNode,
                                          kSurfaceNode,      kBoundsNode};
// The order of a build on one thread.
constexpr int kInTurnOrder[kNodeCount] = {kProlongationNode, kCornersNode,  kSurfaceNode,   kRecordsNode,
                                          kEmbeddingNode,    kPositionsNode, kMatricesNode, kRestForcesNode,
                                          kMassesNode,       kBoundsNode};

// Which stages are taken and which are done. A thread takes the first stage
// of its order that nobody took and whose inputs are done; with none ready
// it sleeps until a stage is done. Waiting threads sleep rather than spin: on
// a busy two-core machine a spinning thread takes the time of the one it
// waits for.
class StageBoard {
 public:
  // The node to run next, or -1 once every stage is taken.
  int Take(const int* order) {
    for (;;) {
      uint32_t done = done_.load(std::memory_order_acquire);
      bool untaken = false;
      for (int k = 0; k < kNodeCount; ++k) {
        int node = order[k];
        if (taken_.load(std::memory_order_relaxed) & Bit(node)) continue;
        untaken = true;
        if (kStages[node].inputs & ~done) continue;
        if (!(taken_.fetch_or(Bit(node), std::memory_order_relaxed) & Bit(node))) return node;
      }
      if (!untaken) return -1;
      done_.wait(done, std::memory_order_acquire);
    }
  }
  void Finish(int node) {
    done_.fetch_or(Bit(node), std::memory_order_release);
    done_.notify_all();
  }
  void WaitForAll() {
    for (uint32_t done = done_.load(std::memory_order_acquire); done != kAllNodes;
         done = done_.load(std::memory_order_acquire)) {
      done_.wait(done, std::memory_order_acquire);
    }
  }

 private:
  std::atomic<uint32_t> taken_{0};
  std::atomic<uint32_t> done_{0};
};

}  // namespace

void CutSim::RunDerivedStage(BuildStage stage, bool restore) {
  const auto start = std::chrono::steady_clock::now();
  switch (stage) {
    case BuildStage::kProlongationStencils: BuildProlongationStencils(); break;
    case BuildStage::kCornerStencils: BuildLevel0CornerStencils(); break;
    case BuildStage::kSurfaceVertices: BuildSurfaceVertices(); break;
    case BuildStage::kSolverRecords: SizeSolverRecords(); break;
    case BuildStage::kEmbeddingMap: BuildEmbeddingMap(); break;
    case BuildStage::kPositions: SetPositions(restore); break;
    case BuildStage::kElementMatrices:
      SizeElementMatrices();
      ComputeElementMatrices();
      break;
    case BuildStage::kRestForces: ComputeRestForces(); break;
    case BuildStage::kLumpedMasses: ComputeLumpedMasses(); break;
    case BuildStage::kBoundsAndOccupancy: ComputeBoundsAndOccupancy(); break;
    default: assert(false && "not a stage after the vertex numbering"); break;
  }
  // stages that run at once write different entries
  buildTimings.seconds[static_cast<int>(stage)] +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void CutSim::SetPositions(bool restore) {
  if (restore) {
    RestorePositionsFromOctree();
    PropagateConstraints(numEmbeddedLevels);
  } else {
    SetRestPositions();
  }
}

int CutSim::RebuiltCellCount(int level) const {
  return static_cast<int>(std::count(cellRebuilt[level].begin(), cellRebuilt[level].end(), 1));
}

bool CutSim::RebuildNeedsParallelLoops() const {
  // matrices are summed for rebuilt cells of levels 2..u at most, and rest
  // forces made for rebuilt elements
  int u = numEmbeddedLevels;
  for (int level = std::min(u, 2); level <= u; ++level) {
    if (RebuiltCellCount(level) >= kParallelMatrixMinimum) return true;
  }
  // the liver's cuts recompute one to two stencils per rebuilt level-0 cell
  return 2 * RebuiltCellCount(0) >= kParallelStencilMinimum;
}

bool CutSim::DerivedStagesRunConcurrently(bool incremental) {
  // A stage running beside another keeps its loops on one thread: the first
  // build and large cuts, whose loops are worth a team, run the stages in turn.
  if (!concurrentBuildStages || !incremental || firstBuild || omp_get_max_threads() < 2 || omp_in_parallel() ||
      RebuildNeedsParallelLoops()) {
    return false;
  }
  if (busyCoreBuildsLeft > 0) {
    --busyCoreBuildsLeft;
    return false;
  }
  return true;
}

void CutSim::RunDerivedStagesInTurn(bool restore) {
  for (int node : kInTurnOrder) RunDerivedStage(kStages[node].stage, restore);
}

namespace {

double ThreadProcessorSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

}  // namespace

void CutSim::RunDerivedStagesConcurrently(bool restore, SideThread& side) {
  StageBoard board;
  double processorSeconds[2] = {0, 0};  // of the calling thread and the helper
  double helperWall = 0;
  auto runStages = [this, restore, &board, &processorSeconds](const int* order, int thread) {
    const double start = ThreadProcessorSeconds();
    // a stage's parallel loop would only take the core the other chain uses
    omp_set_num_threads(1);
    for (int node = board.Take(order); node >= 0; node = board.Take(order)) {
      RunDerivedStage(kStages[node].stage, restore);
      board.Finish(node);
    }
    processorSeconds[thread] = ThreadProcessorSeconds() - start;
  };
  int threads = omp_get_max_threads();
  {
    // The helper takes stages once the side thread is done with what it had
    // (the surface after a cut); the tasks are waited for on every way out,
    // as the helper uses what lives here.
    struct WaitForSide {
      SideThread& side;
      ~WaitForSide() { side.HelpWithTasks(); }
    } waitForSide{side};
    // (with no thread to be had, this one takes every stage)
    side.Run([&runStages, &helperWall] {
      const auto start = std::chrono::steady_clock::now();
      runStages(kHelperOrder, 1);
      helperWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    runStages(kCallerOrder, 0);
    board.WaitForAll();
  }
  omp_set_num_threads(threads);
  // Two threads that had to share one core (the other one busy with other
  // work) used little more processor time than the helper's wall time, and
  // took longer than one thread would have, each evicting the other's data
  // from the cache: the next few builds run the stages in turn.
  if (processorSeconds[0] + processorSeconds[1] < kConcurrentStagesMinimumSpeedup * helperWall) {
    busyCoreBuildsLeft = kBusyCoreBuildsInTurn;
  }
}
