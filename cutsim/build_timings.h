#pragma once
// Wall-clock seconds of the stages of the last BuildHierarchy, for the
// benchmarks: a stage run once per level sums its runs. The level-0 vertex
// numbering may run beside the coarser levels, and the stages from the
// prolongation stencils to the bounds at once on two threads: each is then
// timed on the thread that ran it, and kDerivedStages holds the wall-clock
// time of the latter, which is what the build waited for.
#include <chrono>

enum class BuildStage {
  kReset,
  kLevel0Cells,
  kLevel0Adjacency,
  kCoarseCells,
  kCoarseAdjacency,
  kLevel0Vertices,
  kVertices,
  kProlongationStencils,
  kCornerStencils,
  kSurfaceVertices,
  kSolverRecords,
  kEmbeddingMap,
  kPositions,
  kElementMatrices,
  kRestForces,
  kLumpedMasses,
  kBoundsAndOccupancy,
  kDerivedStages,
  kElementCorners,
  kFinish,
  kCount
};

struct HierarchyBuildTimings {
  static constexpr int kStageCount = static_cast<int>(BuildStage::kCount);
  double seconds[kStageCount] = {};
  bool derivedStagesConcurrent = false;  // the stages from prolongation to bounds ran on two threads

  static const char* StageName(int stage) {
    static constexpr const char* kNames[kStageCount] = {
        "reset",          "level-0 cells",  "level-0 adjacency", "coarse cells",   "coarse adjacency",
        "level-0 vertices", "coarse vertices", "prolongation",   "corner stencils",   "surface vertices", "solver records",
        "embedding map",  "positions",      "element matrices",  "rest forces",    "lumped masses",
        "bounds + occupancy", "prolongation to bounds (wall)", "element corners", "finish"};
    return kNames[stage];
  }
};

// Adds the time since the previous lap to a stage.
class BuildStageClock {
 public:
  explicit BuildStageClock(HierarchyBuildTimings& timings) : timings_(timings) { timings_ = HierarchyBuildTimings(); }
  void Lap(BuildStage stage) {
    const auto now = std::chrono::steady_clock::now();
    timings_.seconds[static_cast<int>(stage)] += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }

 private:
  HierarchyBuildTimings& timings_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};
