#pragma once
// The simulated body: material and time parameters, the hexahedral finite
// element hierarchy built on the octree's leaves, the multigrid solver state
// and the collision data. Nearly everything is a structure of arrays, one
// vector per attribute and hierarchy level, indexed by cell or vertex number
// (-1 = none), so that cuts update the model in place.
//
// Hierarchy levels count from the finest (0, one cell per octree leaf) up to
// numLevels - 1; level numEmbeddedLevels is the simulation level.
#include <array>
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cutsim/build_timings.h"
#include "cutsim/coarse_solver.h"
#include "cutsim/element_hash.h"
#include "cutsim/element_matrix.h"
#include "cutsim/finite_guard.h"
#include "cutsim/row_storage.h"
#include "cutsim/side_thread.h"
#include "geometry/vec.h"

class Octree;
struct OctreeCell;

// Vertices representing one cell corner with their interpolation
// coefficients: a regular corner is its own vertex with coefficient 1, a
// hanging corner the corners of the cell it hangs on with trilinear weights.
struct CornerStencil {
  static constexpr int kCapacity = 64;
  int count = 0;
  bool overflow = false;  // a vertex did not fit: the representation is incomplete
  int32_t vertex[kCapacity];
  double coefficient[kCapacity];
};

// Position of block (a, b), a <= b, among the 36 upper-triangle blocks of an
// element matrix, row by row.
inline int UpperBlockIndex(int a, int b) { return 8 * a - a * (a - 1) / 2 + (b - a); }

// Integer weight (eighths) of a host corner at a point on the host's
// boundary: product over the axes of 2 - |delta| / 2^(hostDepth - 1).
int HangingWeight(const Vec3i& hostCorner, const Vec3i& point, int hostDepth);
// Rotation of F by 5 steps of R <- (R + R^-T) / 2; the identity when the
// result is not finite, inverted, or |det R - 1| >= 0.1.
Mat3d PolarRotation(const Mat3d& F);
// Displacement gradient of an element (row: displacement component, column:
// derivative direction) from corner weights q, corner displacements u and the
// element's edge lengths.
Mat3d CornerDisplacementGradient(const double q[8], const Vec3d u[8], const double length[3]);

class CutSim {
 public:
  static constexpr int kCoarseIterationLimit = 2500;
  // The coarse solve only has to be accurate relative to the correction the
  // smoothers leave: solving it to round-off costs time and no convergence.
  static constexpr double kCoarseRelativeTolerance = 1e-4;
  static constexpr int kPreSmoothingSweeps = 2;
  static constexpr int kPostSmoothingSweeps = 1;
  // Levels with fewer vertices compute their residual and correction on one
  // thread: a parallel loop costs more than it saves there.
  static constexpr int kParallelLevelMinimum = 512;
  // The loops of a build over what a cut changed stay on one thread below
  // these counts: on a two-core machine shared with other work a thread
  // team can wait milliseconds for its second thread, more than the loop
  // takes alone. First builds and very large cuts still run in parallel.
  static constexpr int kParallelMatrixMinimum = 2048;     // element matrices and rest forces
  static constexpr int kParallelStencilMinimum = 32768;   // prolongation stencils
  static constexpr int kParallelElementMinimum = 32768;   // element corners

  explicit CutSim(Octree& octree, int solverKind = 0, int logLevel = 0);
  CutSim(const CutSim&) = delete;
  CutSim& operator=(const CutSim&) = delete;
  ~CutSim();

  // --- parameters, constraints, corner helpers (cut_sim.cpp)
  // False (nothing changed) for a level or vertex out of range.
  bool SetVertexFixed(int level, int vertex, bool on);
  // Rest position of a vertex in mesh units.
  Vec3d RestPosition(int level, int vertex) const;
  Vec3i CornerPosition(int level, int cell, int corner) const;
  void CornerRepresentation(int level, int cell, int corner, CornerStencil& out) const {
    out.overflow = false;
    if (!((hangingCorners[level][cell] >> corner) & 1)) {
      out.count = 1;
      out.vertex[0] = cellVertices[level][cell][corner];
      out.coefficient[0] = 1.0;
      return;
    }
    out.count = 0;
    AccumulateCorner(level, cell, corner, 1.0, 8, out);
  }
  void AccumulateCorner(int level, int cell, int corner, double coefficient, int depthGuard,
                        CornerStencil& out) const;
  // False with an "ERROR: " line when the material gives no finite stiffness.
  bool ValidateMaterial(std::wostream* log) const;
  // False with an "ERROR: " line unless 0 <= numEmbeddedLevels < numLevels.
  bool ValidateLevels(std::wostream* log) const;
  void ResizeLevels();
  bool Built() const { return built; }

  // --- element matrices and material (element_matrix.cpp)
  // Returns false (zero matrices, "ERROR: " line) for an invalid material.
  bool SetMaterial(const Vec3d& voxelSizeIgnored, double E, double nu, bool inertiaOn, double timeStep,
                   double dampingFactor, double density, bool rotationsOn, std::wostream* log = nullptr);
  void ComputeCompositeStiffness();
  void ComputeElementMatrices();
  void ComputeChildOctantMasks();
  void GroupChildrenByParent(int childLevel);
  // Sums the children of the coarse cells listed in recomputedMatrices.
  void AccumulateChildMatrices(int level);
  // Trilinear weights of the corners of a cell of the level at the corners
  // of one of its children.
  void ChildWeights(int level, int parent, int child, double weights[8][8]) const;
  // The first half of P^T K P of a level-1 child in a level-2 cell depends
  // only on the child's octant mask and octant: made once and kept in
  // octantProducts at this index, or -1 for other children.
  int OctantProductIndex(int level, int parent, int child) const;
  void PrepareOctantProducts(int level);
  // A regrouped coarse cell whose children, their matrices and the cell's
  // own box are those its matrix was made from keeps the matrix: the sum
  // would come out the same bit for bit (element_matrix_reuse.cpp).
  void SizeMatrixInputs();
  void AppendMatrixInputs(int level, int cell);
  bool MatrixInputsUnchanged(int level, int cell) const;
  void SelectMatricesToRecompute(int level);
  // The next build makes every matrix of levels 2..u anew.
  void ForgetElementMatrixInputs();
  // Levels 0 and 1 below the simulation level are not stored: every level-0
  // matrix is voxelStiffness and a level-1 matrix follows from its depth and
  // child mask (the table entry or voxelStiffness * 2^depth).
  bool StoresElementMatrices(int level) const;
  void Level1Matrix(int cell, ElementMatrix& out) const;
  const ElementMatrix& ElementMatrixOf(int level, int cell, ElementMatrix& scratch) const;
  void ComputeRestForces();
  void ComputeLumpedMasses();

  // --- finite element hierarchy (hierarchy.cpp)
  // Returns false (nothing built, "ERROR: " line) for invalid level counts.
  // Work that may run beside the rest of the build goes to `side` when one is
  // given (after the tasks it has), else to a thread of the build's own; the
  // build waits for its own tasks either way.
  bool BuildHierarchy(bool incremental, std::wostream* log = nullptr, SideThread* side = nullptr);
  int AllocateCell(int level);
  void AddFaceNeighbour(int level, int cell, int face, int neighbour);
  // Flood fill over face neighbours around a position; fills flood.result.
  struct CornerFlood;
  void CollectCornerGroup(int level, int startCell, const Vec3i& position, CornerFlood& flood);
  int RenderIndexOfVertex(int vertex);
  void ComputeElementCorners();
  // Per simulation element: the box of its level-0 cells and the bits of
  // the voxels they fill.
  void ComputeBoundsAndOccupancy();
  void MarkOccupiedVoxels(int element, const Vec3i& offset, int size);
  void ResetLevelsForBuild();
  // The octree cells this build reads: every cell on the first build, else
  // the cells the octree listed as changed, once each, in depth and storage
  // order (the order of a pass over the whole tree).
  void CollectChangedOctreeCells();
  void BuildLevel0Cells();
  void BuildLevel0Adjacency();
  void GrowFaceSlots(int level);
  void ResetCellFaces(int level, int cell);
  bool ClosedBoxContains(int level, int cell, const Vec3i& position) const;
  // Marks for the current visit; false when the cell was marked already.
  bool MarkOctreeCellVisited(int depth, int index);
  void StartOctreeVisit();
  // Queues an octree cell whose leaves' level-1 corners are unassigned,
  // unless this visit queued it already.
  void QueueOctreeCellForUnassign(int depth, int index);
  // Appends to scratchOctreeBoxes the octree cell of each level-1 cell
  // (count <= kOctreeDescentBatch) that the tree has.
  void AppendOctreeBoxes(const int32_t* level1Cells, int count);
  void FindRegroupedLevel1Boxes();
  static constexpr int kOctreeDescentBatch = 8;
  // Queues the octree cells in the 27-neighbourhood of every regrouped
  // level-1 cell.
  void QueueLevel1Neighbourhoods();
  void UnassignLevel1Neighbourhood();
  static constexpr int kOctreeWalkPrefetchDistance = 8;
  void StartVertexNumbering(int level, CornerFlood& flood);
  int TakeVertexIndex(int level, CornerFlood& flood);
  void SetVertexSlot(int level, int vertex, const Vec3i& position, bool fixed, const Vec3d& force);
  void AssignCornerGroup(int level, const Vec3i& position, CornerFlood& flood);
  void BuildVertices(int level, CornerFlood& flood);
  void GroupUnassignedCorners(int level, CornerFlood& flood);
  // For the debug builds' check of the list above.
  bool UnassignedCornersOnlyIn(int level, const std::vector<int32_t>& cells) const;
  // Sizes the vertex arrays and points every vertex at its coarse cell.
  void FinishVertexNumbering(int level, const CornerFlood& flood);
  void MarkOctreeLeavesBuilt();
  // The stages from the prolongation stencils to the bounds, each timed on
  // the thread that runs it; they run in turn, or on two threads at once for
  // a cut whose loops would each stay on one thread anyway (derived_stages.cpp).
  void RunDerivedStage(BuildStage stage, bool restore);
  void SetPositions(bool restore);
  int RebuiltCellCount(int level) const;
  bool RebuildNeedsParallelLoops() const;
  bool DerivedStagesRunConcurrently(bool incremental);
  void RunDerivedStagesInTurn(bool restore);
  // The second chain runs on the side thread, after the tasks handed to it
  // before.
  void RunDerivedStagesConcurrently(bool restore, SideThread& side);
  // The level-0 vertex numbering beside the coarser levels' cells and
  // numbering (beside_numbering.cpp). It reads the level-0 cells and faces
  // and the parents the level-1 cells gave them, none of which the coarser
  // levels change, and writes level-0 vertex data that they do not read.
  bool NumbersLevel0Beside() const;
  // False when no thread could be had (nothing was numbered).
  bool NumberLevel0Beside(SideThread& side);
  void WaitForLevel0Numbering() const;
  std::atomic<bool> level0Numbered{false};
  void BuildSurfaceVertices();
  void SizeSolverRecords();
  void BuildEmbeddingMap();
  int ElementOfLevel0Cell(int cell) const;
  void SetRestPositions();
  void RestorePositionsFromOctree();
  static constexpr int kSavedCornerPrefetchDistance = 4;
  void SizeElementMatrices();
  void ClearContacts();

  // --- multigrid levels (multigrid_levels.cpp)
  void BuildCoarseCells(int level);
  void BuildCoarseAdjacency(int level);
  // Appends the faces a fine cell gives its coarse cell.
  void AddFacesToCoarseCell(int level, int fineCell);
  // Level-1 face lists are kept across incremental builds: only the lists of
  // coarse cells whose children changed, or whose neighbours' children did,
  // are made again, in the order of the full pass (coarse_face_lists.cpp).
  bool KeepsLevel1FaceLists() const;
  void NoteLevel0ParentReleased(int cell);
  void UpdateLevel1FaceLists();
  // The next build makes the level-1 face lists anew, as the first one does.
  void ForgetLevel1FaceLists() { level1FaceListsCurrent = false; }
  // Stencils are recomputed only for vertices whose place, coarse cell or
  // coarse corners (hosts of hanging corners included) differ from those the
  // kept stencil was made from (prolongation_reuse.cpp).
  void BuildProlongationStencils();
  void SizeStencilInputs();
  bool CoarseCornersChanged(int level, int cell, int depthGuard);
  // True when a kept cell's corners still have the numbers it was recorded with.
  bool CornerNumbersKept(int level, int cell) const;
  // A build numbers the vertices of levels from 2 up anew and may give a
  // regrouped corner of level 1 another free number, so a kept stencil may
  // name its coarse vertices by their old numbers: the renaming is read off
  // the corners of cells that kept their box and hanging corners, and a
  // stencil is kept, renamed, where every vertex it reaches was renamed one
  // to one.
  void MatchRenumberedVertices(int level);
  bool RenamedOneToOne(int level, int oldVertex, int newVertex) const;
  bool CornersRenamed(int level, int cell) const;
  void RenameKeptStencil(int level, int vertex);
  void SelectStencilsToRecompute(int level);
  void RecordCoarseCornerInputs();
  void ReleaseChangedNeighbourhood(int fineLevel);
  void SizeCoarseLevel(int level);
  int TakeCoarseCell(int level);
  void InitCoarseCell(int level, int cell, const Vec3i& position, int depth);
  // False when the stencil had to be rounded (no exact fit in eight entries).
  bool ComputeStencil(int level, int vertex, std::array<int32_t, 8>& vertices, std::array<int32_t, 8>& weights) const;
  static void RoundStencil(const CornerStencil& composed, std::array<int32_t, 8>& vertices,
                           std::array<int32_t, 8>& weights);

  // --- constraint propagation and corner transfer (constraint_transfer.cpp)
  void PropagateConstraints(int topLevel);
  void CopyVertexPositionsIntoOctree();
  void StoreCornerPositionsInOctree();
  void InterpolatePositionsDown(int coarseLevel);
  void CopyLeafCorners(OctreeCell& leaf) const;
  void CopyLeafConstraints(OctreeCell& leaf) const;
  // True while every built leaf holds the level-0 fixations and forces.
  bool LeafConstraintsCurrent() const;
  int SimulationElementOf(int level0Cell) const;
  // The octree leaf of a level-0 cell of the built model, or null: every
  // built leaf is the cell of one level-0 cell, and leaves a cut created
  // belong to the model only after the next build.
  OctreeCell* BuiltLeafOf(int level0Cell) const;
  // Fetches the line of the level-0 cell's leaf that BuiltLeafOf reads.
  void PrefetchLeafHeader(int level0Cell) const;
  static constexpr int kLeafPrefetchDistance = 8;
  // Corner representations of every level-0 cell, listed once per build:
  // the corner transfer of every step and the masses read them instead of
  // following the hanging corners again (corner_stencils.cpp).
  void BuildLevel0CornerStencils();
  // True when the cell's corner entries, position or size may differ from
  // the ones its listed representations were made from.
  bool Level0CornersChanged(int cell) const;
  // Also true when a cell the corners hang on changed; remembered per cell.
  bool CellStencilsChanged(int cell, int depthGuard);
  int CellStencilEntries(int cell) const;
  // Sizes the pool for this many entries (a pool that moves keeps them).
  void EnsureStencilPoolRoom(size_t entries);
  // Lists the cell's corners into its old block if they fit, else at the
  // pool's end.
  void ListCellStencils(int cell);
  // Copies the live blocks into cell order, dropping the given-up ones.
  void CompactLevel0CornerStencils();
  // Corners of every simulation element (x and x^-), for the leaves it holds.
  void ComputeElementCornerStates(std::vector<std::array<Vec3d, 16>>& states) const;

  // --- row storage (row_storage.cpp)
  int AddBlock(int level, int row, int column, const Mat3d& block);
  int AddScaledBlock(int level, int row, int column, const Mat3d& block, double scale);
  void WireRow(int level, int vertex);
  void CompactRows();
  // Fixed-order scatter through the level's position cache: the slow path
  // searches (and records when asked and the structure is unchanged), the
  // fast path replays the recorded positions in the same order.
  void BeginScatter(int level, bool structureChangedNow, bool record);
  void ScatterBlock(int level, int row, int column, const Mat3d& block, double scale) {
    if (scatterFast_) {
      int p = NextScatterPosition();
      if (p >= 0) {
        LevelVertex& target = levelVertices[level][row];
        // a replay that left the recorded sequence must not write elsewhere
        if (p < target.count && target.columns[p] == column) {
          AddScaled(target.blocks[p], block, scale);
          return;
        }
        AbandonReplay();
      }
    }
    ScatterBlockSlow(level, row, column, block, scale, scatterFast_);
  }
  void ScatterBlockSlow(int level, int row, int column, const Mat3d& block, double scale, bool replayed);
  // The next recorded position; past the end of the record the replay is
  // abandoned and -1 (search) is returned.
  int NextScatterPosition() {
    const std::vector<int32_t>& cache = scatterPositions[scatterLevel_];
    if (scatterCursor_ < cache.size()) return cache[scatterCursor_++];
    AbandonReplay();
    return -1;
  }
  // The pass goes on searching; the record is dropped at EndScatter so that
  // the next pass records afresh.
  void AbandonReplay();
  // Ends a pass; a replay that did not use the whole record is abandoned too.
  void EndScatter();
  bool ScatterReplaying() const { return scatterFast_; }
  void RecordScatterPosition(int position);

  // --- multigrid solver (multigrid.cpp)
  // Fixed vertices of the simulation level keep their position: the coarse
  // correction must not move them, so their prolongation rows (and with them
  // the restriction and the Galerkin product) are zero. Otherwise the E * I
  // rows of fixed vertices enter the coarse operators and stiffen every coarse
  // vertex near a fixation far beyond the free body around it.
  bool HeldByFixation(int level, int vertex) const {
    return level == numEmbeddedLevels && vertexFixed[level][vertex];
  }
  void GaussSeidelSweep(int level, double omega);
  void ComputeResidual(int level);
  void Restrict(int level);
  void ProlongateAndCorrect(int level);
  void VCycle(int preSweeps, int postSweeps);
  void Solve(int cycles);
  void SolveExtended();
  void UpdateMultigridOperators(bool structureChangedNow, int simulationLevel);
  void SolveCoarsestLevel();
  void ZeroLevelSystem(int level);
  void BuildGalerkinRow(int fineLevel, int vertex);
  void BuildCoarsestMatrix();

  // --- time step (time_step.cpp)
  void PrepareTimeStep();
  void ComputeRotations(int level);
  void Assemble(int level, bool structureChangedNow, bool record);
  void ApplyFixations(int level);
  // The fixations of one wired row: E * I for a fixed vertex, fixed columns
  // of a free row moved to its right-hand side.
  void ApplyRowFixation(int level, int i);
  void AssembleRightHandSide(int level);
  Mat3d ElementRotation(int level, int element) const;
  void AssembleElement(int level, int element);
  // The 36 upper-triangle blocks of the element's rotated, scaled matrix,
  // from the table of distinct element matrices.
  void RotateElementBlocks(int level, int element, Mat3d* upper) const;

  // --- distinct element matrices (distinct_element_matrices.cpp)
  void CopyUpperBlocks(int level, int element, Mat3d* upper) const;
  // Fills distinctUpperBlocks and elementDistinctMatrix for the level; every
  // build may change the matrices, so the first step after one calls it.
  void CollectDistinctElementMatrices(int level);
  bool DistinctElementMatricesCurrent(int level) const;

  // --- element assembly as a parallel gather (assembly_gather.cpp)
  // Once the scatter positions of the simulation level are recorded, every
  // block of a row knows which element blocks it sums and in which order; the
  // rows then gather them in parallel, adding in the order of the sequential
  // scatter, so the sums are bit-identical to it for any thread count.
  bool BuildAssemblyGather(int level);
  bool AssemblyGatherFitsRows(int level) const;
  void GatherAssembly(int level);
  // The Galerkin product of a coarse level the same way: the products T of
  // the fine rows, then the coarse row blocks, each summed in the order of
  // the sequential pass, fine rows and coarse rows in parallel.
  bool BuildGalerkinGather(int coarseLevel);
  bool GalerkinGatherFitsRows(int coarseLevel) const;
  void GatherGalerkinProduct(int coarseLevel);

  // --- collision detection (collision.cpp)
  void FillElementHash();
  void DetectContacts();
  void DistributeContacts();
  int32_t HashKey(int i, int j, int k) const;
  // False for a position whose cell lies beyond +-2^30 (a blown-up body).
  bool HashCell(const Vec3d& p, Vec3i& cell) const;
  // Newton's method, exactly two steps, on the trilinear map over [-1, 1]^3;
  // false for a collapsed element (singular Jacobian).
  bool InverseTrilinear(const Vec3d corners[8], const Vec3d& x, Vec3d& local) const;
  // Inside flag, penetration d (<= 0 inside) and unit contact normal.
  bool LocateInElement(int element, const Vec3d& x, double& d, Vec3d& normal) const;
  int ElementOfVoxel(const Vec3i& voxel, int* leafLevel, int* leafIndex) const;
  bool SurfacePointInUse(int point) const;
  int ElementOfSurfacePoint(int point) const;
  bool AreFaceNeighbours(int element, int other) const;
  // Vertices of the level-u element's corners, hanging corners by the
  // vertices they follow; returns the count (at most kCapacity).
  int ElementVertexSet(int element, int32_t* vertices, int capacity) const;
  // True when a corner of the element is (or follows) one of the vertices.
  bool TouchesVertices(int element, const int32_t* vertices, int count) const;
  // One in 2^u surface points, spread over the body by the host cell's
  // position, is tested against the elements.
  bool SampledForSelfContact(int point) const;
  void FindSelfContact(int point);

  // ---------------------------------------------------------------- state
  Octree& octree;                               // not owned
  const std::wstring* sceneDescription = nullptr;  // not owned; set by the control panel
  int32_t solverKind = 0;                       // 0 = multigrid
  int32_t logLevel = 0;

  // Material and time parameters (fixed after SetMaterial).
  Vec3d voxelSize;             // hx, hy, hz (mesh units), from the octree
  double E = 0;                // Young's modulus (Pa); also the diagonal of fixed rows
  double nu = 0;               // Poisson ratio
  double timeStep = 0;         // s
  double dampingFactor = 0;    // 1/s, mass-proportional damping
  double density = 0;          // kg/m^3
  double voxelMass = 0;        // hx * hy * hz * density
  bool inertiaEnabled = true;  // inertia terms of assembly and right-hand side
  bool rotationsEnabled = true;  // corotation of the element matrices
  Vec3d gravity;               // acceleration, zero until scene set-up stores it
  int32_t numLevels = 1;
  int32_t numEmbeddedLevels = 0;  // u, the simulation level
  int32_t occupancyWordCount = 1; // 64-bit words per simulation element

  // Element matrices.
  ElementMatrix voxelStiffness;
  std::vector<ElementMatrix> compositeStiffness;        // [256 child-octant masks]
  // [level 0..u][cell]; level u divided by 2^depth (normalised), levels
  // 1..u-1 true matrices; empty where StoresElementMatrices is false
  std::vector<std::vector<ElementMatrix>> elementMatrices;
  std::vector<int32_t> childOctantMask;                 // [level-1 cell], low 8 bits
  std::vector<std::array<Vec3d, 8>> restForces;         // [element]: K_e * X_e per corner
  // What each matrix of levels 2..u was made from: the cell's own box, then
  // every child in summing order with its box and what identifies its
  // matrix (a level-1 child's octant mask, else the stamp of its matrix).
  struct MatrixInput {
    int32_t child;  // 0 for a child, -1 for the cell's own box
    int32_t depth;
    Vec3i position;
    int64_t matrix;
    bool operator==(const MatrixInput&) const = default;
  };
  std::vector<std::vector<int32_t>> matrixInputStart;     // [level][cell + 1]
  std::vector<std::vector<MatrixInput>> matrixInputs;     // [level]
  std::vector<std::vector<int32_t>> previousInputStart;   // the same of the build before
  std::vector<std::vector<MatrixInput>> previousInputs;
  std::vector<std::vector<int64_t>> matrixStamp;          // [level][cell] computation that made the matrix
  int64_t nextMatrixStamp = 0;
  std::vector<int32_t> recomputedMatrices;                // cells of the level being accumulated
  // What the prolongation stencils were made from: per coarse cell its
  // corners and box, per fine vertex its place and coarse cell.
  struct CoarseCorners {
    std::array<int32_t, 8> vertices;
    Vec3i position;
    int32_t depth;
    uint8_t hanging;
    bool operator==(const CoarseCorners&) const = default;
  };
  std::vector<std::vector<CoarseCorners>> stencilCellInputs;  // [level][cell]
  std::vector<std::vector<uint8_t>> stencilCellState;          // [level][cell] unknown, kept or changed in this build
  std::vector<std::vector<Vec3i>> stencilVertexPosition;       // [level][vertex]
  std::vector<std::vector<int32_t>> stencilVertexCoarseCell;   // [level][vertex]
  std::vector<std::vector<uint8_t>> stencilInexact;            // [level][vertex] rounded stencil
  std::vector<int32_t> recomputedStencils;                     // vertices of the level being built
  std::vector<int32_t> stencilRecordedVertexCount;             // [level] vertex count when the inputs were recorded
  std::vector<std::vector<int32_t>> renamedVertex;             // [level][old vertex] new number, -1 none, -2 several
  std::vector<std::vector<int32_t>> renamedFrom;               // [level][new vertex] old number, -1 none, -2 several
  std::vector<std::unique_ptr<ElementMatrix>> octantProducts;  // [8 * mask + octant], see OctantProductIndex

  // Per-level cell arrays.
  std::vector<int32_t> cellCount;                            // [level]
  std::vector<std::vector<int32_t>> cellDepth;               // [level][cell] log2 edge (voxels)
  std::vector<std::vector<Vec3i>> cellPosition;              // [level][cell] minimum corner (voxels)
  std::vector<std::vector<int32_t>> cellParent;              // [level][cell] cell of level + 1, -1 none
  std::vector<std::vector<int32_t>> faceNeighbourCount;      // [level][6 * cell + face]
  std::vector<std::vector<int32_t>> faceNeighbours;          // [level][(6 * cell + face) * faceSlotCount + k], -1 unused
  // [level] slots per face: 4 at level 0 (the most a face can have there),
  // grown on demand above, so coarse levels do not reserve 4^(level+1)
  // (most of their faces have one neighbour: small lists keep the level's
  // adjacency in the cache while its vertices are grouped)
  std::vector<int32_t> faceSlotCount;
  static constexpr int kInitialFaceSlots = 4;
  std::vector<std::vector<std::array<int32_t, 8>>> cellVertices;  // [level][cell][corner] vertex, or host cell if hanging
  std::vector<std::vector<uint8_t>> hangingCorners;          // [level][cell] bit per corner
  std::vector<std::vector<double>> cellStiffnessScale;       // [level][cell]
  std::vector<std::vector<Mat3d>> cellRotation;              // [level][cell] corotation, row-major
  std::vector<std::vector<uint8_t>> cellRebuilt;             // [level][cell] created/regrouped by this build

  // Per-level vertex arrays.
  std::vector<int32_t> vertexCount;                          // [level]
  std::vector<std::vector<Vec3i>> vertexPosition;            // [level][vertex] (voxels)
  std::vector<std::vector<int32_t>> vertexCoarseCell;        // [level][vertex] cell of level + 1, -1 none
  std::vector<std::vector<uint8_t>> vertexFixed;             // [level][vertex] Dirichlet flag
  std::vector<std::vector<Vec3d>> vertexForce;               // [level][vertex] applied force
  std::vector<std::vector<std::array<int32_t, 8>>> prolongationVertices;  // [level][vertex] coarse vertices
  std::vector<std::vector<std::array<int32_t, 8>>> prolongationWeights;   // [level][vertex] eighths, sum 8
  std::vector<std::vector<double>> vertexMass;               // [level 0..u][vertex] lumped mass (kg)
  std::vector<std::vector<LevelVertex>> levelVertices;       // [level][vertex] row, b and r
  std::vector<std::vector<VertexHistory>> vertexHistory;     // [level][vertex] row builder
  std::vector<std::vector<Vec3d>> vertexX;                   // [level][vertex] position x, the solver's unknown (mesh units)
  std::vector<std::vector<Vec3d>> vertexPreviousX;           // [level][vertex] x^-, the position a step earlier

  // Level-0 extras.
  std::vector<std::array<int32_t, 2>> elementOctreeCell;     // [level-0 cell] octree depth, index
  std::map<std::array<int32_t, 3>, int32_t> vertexLookup;    // position -> level-0 vertex (first build)
  std::vector<int32_t> renderVertices;                       // level-0 surface vertices, first-use order
  std::vector<int32_t> renderVertexIndex;                    // [level-0 vertex] index in renderVertices, -1
  // [9 * cell + corner], corner 0..8: the representation of the cell's
  // corner k takes the entries from start k to start k + 1 of
  // level0StencilVertex/Coefficient, a pool in which each cell's entries
  // form one block; the pool also holds blocks cells gave up
  std::vector<int32_t> level0StencilStart;
  std::vector<int32_t> level0StencilVertex;
  std::vector<double> level0StencilCoefficient;
  int stencilUsedEntries = 0;  // pool entries written, live or given up
  int stencilLiveEntries = 0;  // entries of the cells' current blocks
  // the pool a compaction copies into, then the pool before
  std::vector<int32_t> spareStencilVertex;
  std::vector<double> spareStencilCoefficient;
  // [level-0 cell] the corner entries and hanging bits the lists were made
  // from; cells from listedCellCount on have no list yet
  std::vector<std::array<int32_t, 8>> listedCellVertices;
  std::vector<uint8_t> listedHangingCorners;
  int listedCellCount = 0;
  std::vector<uint8_t> stencilState;  // [level-0 cell] unknown, kept or changed in this build
  // the level-0 fixations and forces as the leaves last received them;
  // a build clears leafConstraintsCopied because its leaves are new
  bool leafConstraintsCopied = false;
  std::vector<uint8_t> copiedVertexFixed;
  std::vector<Vec3d> copiedVertexForce;

  // Simulation-level extras.
  std::vector<std::vector<int32_t>> embeddingMap;            // [level 0..u-1][cell] -> element
  std::vector<uint64_t> occupancyWords;                      // [element * occupancyWordCount + word]
  std::vector<std::array<Vec3d, 2>> embeddedBounds;          // [element] min, max in [0,1]^3
  std::vector<std::array<Vec3f, 8>> elementCorners;          // [element] current corner positions
  std::vector<Vec3d> vertexDisplacement;                     // [simulation vertex] x - X, per step

  // Flood-fill work areas.
  struct GroupEntry {
    int32_t cell;
    int8_t offset[3];  // 0 or 1: corner offset; -1: strictly between the faces
  };
  struct FloodStep {
    int32_t entry;  // in result
    int32_t axis;   // the axis and the slot of its face list to look at next
    int32_t slot;
  };
  // The work areas of the flood fill and of a level's vertex numbering. The
  // level-0 numbering may run beside the coarser levels' and has its own.
  struct CornerFlood {
    std::vector<FloodStep> stack;
    std::vector<GroupEntry> result;     // the cells of the last group
    std::vector<uint8_t> referenced;    // [vertex + 1] marks of the vertices regular corners use
    std::vector<int32_t> freeVertices;  // vertex indices free for reuse, ascending
    // The cells that may have unassigned corners, ascending, when known;
    // else every cell is looked at.
    std::vector<int32_t> unassignedCells;
    bool unassignedCellsKnown = false;
    size_t nextFreeVertex = 0;
  };
  CornerFlood buildFlood;   // of the building thread
  CornerFlood level0Flood;  // of the level-0 vertex numbering
  std::vector<uint8_t> cellVisited;      // [cell], grouping marks
  bool firstBuild = true;
  bool built = false;                    // a BuildHierarchy has succeeded
  bool structureChanged = true;          // set by every build, cleared by PrepareTimeStep
  int inexactStencilCount = 0;           // stencils rounded for lack of room (unbalanced trees)
  HierarchyBuildTimings buildTimings;    // stages of the last BuildHierarchy
  // false: the stages after the vertex numbering always run in turn (the
  // tests compare both ways; the results are the same bit for bit)
  bool concurrentBuildStages = true;
  // Builds left that run the stages in turn because the last concurrent one
  // found no second core free (its threads used less than this many times
  // the wall time in processor time).
  int busyCoreBuildsLeft = 0;
  static constexpr int kBusyCoreBuildsInTurn = 2;
  static constexpr double kConcurrentStagesMinimumSpeedup = 1.15;

  // Build scratch.
  std::vector<int32_t> scratchIndices;
  std::vector<uint8_t> scratchFlags;
  std::vector<std::array<int32_t, 2>> scratchOctreeQueue;   // (depth, index) of the octree cells a walk visits
  std::vector<std::array<int32_t, 2>> scratchOctreeBoxes;   // (depth, index) of the boxes of regrouped cells
  std::vector<std::array<int32_t, 2>> scratchRepresentative;
  std::vector<std::array<int32_t, 2>> changedOctreeCells;  // (depth, index), see CollectChangedOctreeCells
  std::vector<std::vector<uint32_t>> octreeVisitStamp;     // [depth][octree cell] visit that last marked it
  uint32_t octreeVisit = 0;
  std::vector<std::array<Vec3d, 16>> scratchElementCorners;  // [element] x of 8 corners, then x^-
  std::vector<int32_t> coarseFreeList;   // coarse cells free for reuse, ascending
  size_t nextFreeCoarseCell = 0;
  std::vector<int32_t> childStart;       // [coarse cell + 1] children grouped by parent
  std::vector<int32_t> childList;
  std::vector<int32_t> childFill;
  bool level1FaceListsCurrent = false;     // made by the last build, kept since
  bool updatingLevel1FaceLists = false;    // this build keeps them and updates the stale ones
  std::vector<int32_t> releasedLevel1Cells;  // former coarse cells of level-0 cells regrouped by this build
  std::vector<int32_t> regroupedLevel0Cells; // level-0 cells given a coarse cell by this build
  std::vector<uint8_t> staleLevel1Lists;     // [level-1 cell]

  // Solver state.
  std::vector<int32_t> poolColumns;             // rows of levels u..L-1 after CompactRows
  std::vector<Mat3d> poolBlocks;
  std::vector<std::vector<int32_t>> scatterPositions;  // [level] cached block positions
  CoarseSolver coarseSolver{kCoarseIterationLimit, kCoarseRelativeTolerance};
  std::vector<double> coarseSolution;           // 3 * N(L-1), warm start
  std::vector<double> coarseRightHandSide;      // 3 * N(L-1)
  std::vector<int32_t> galerkinColumns;         // scratch list T of the Galerkin product
  std::vector<Mat3d> galerkinBlocks;
  int lastCoarseIterations = 0;
  CornerStencil assemblyStencils[8];            // corners of the element being assembled
  Mat3d assemblyBlocks[64];                     // its rotated, scaled blocks
  std::vector<Mat3d> rotatedElementBlocks;      // 36 per element, filled in parallel
  std::vector<Mat3d> distinctUpperBlocks;       // [36 * distinct matrix + block] upper blocks of the simulation level
  std::vector<int32_t> elementDistinctMatrix;   // [element] its distinct matrix
  int distinctMatricesLevel = -1;               // level the table was made for, -1 none
  std::vector<Vec3d> rotatedRestForces;         // [8 element + corner], filled in parallel
  struct GatherTerm {
    int32_t source;      // upper element block 36 e + k, or 36 E + vertex for its inertia
    int32_t transposed;  // the lower block: the transpose of the upper one
    double weight;
  };
  struct ForceTerm {
    int32_t corner;      // 8 e + a
    double weight;
  };
  int gatherLevel = -1;                         // level the gather lists belong to, -1 none
  std::vector<int32_t> gatherRowSlot;           // [vertex + 1] first block slot of each row
  std::vector<const Mat3d*> gatherRowBlocks;    // row storage the lists were made for
  std::vector<int32_t> gatherSlotStart;         // [slot + 1] first term of each block
  std::vector<GatherTerm> gatherTerms;
  std::vector<int32_t> gatherForceStart;        // [vertex + 1] first rest-force term of each b
  std::vector<ForceTerm> gatherForceTerms;
  struct GalerkinGather {
    struct ProductTerm {
      int32_t block;   // position in the fine row
      int32_t column;  // its fine column j, whose fixation may zero the term
      int32_t weight;  // prolongation weight of j, in eighths
    };
    struct CoarseTerm {
      int32_t product;  // entry of T
      int32_t weight;   // prolongation weight of the fine row, in eighths
    };
    bool valid = false;
    std::vector<const Mat3d*> fineRowBlocks;  // row storage the lists were made for
    std::vector<int32_t> fineRowCount;
    std::vector<const Mat3d*> coarseRowBlocks;
    std::vector<int32_t> coarseRowSlot;       // [coarse vertex + 1] first block slot of each row
    std::vector<int32_t> productStart;        // [fine vertex + 1] first T entry of each fine row
    std::vector<int32_t> productTermStart;    // [T entry + 1]
    std::vector<ProductTerm> productTerms;
    std::vector<Mat3d> products;              // T of every fine row, per pass
    std::vector<int32_t> coarseTermStart;     // [coarse slot + 1]
    std::vector<CoarseTerm> coarseTerms;
  };
  std::vector<GalerkinGather> galerkinGathers;  // [coarse level]

  // Collision detection.
  bool collisionEnabled = false;
  double penaltyStiffness = 0;                  // set by SetMaterial
  Vec3d collisionCellSize;                      // hash cell (mesh units)
  ElementHash elementHash;                      // key -> elements, in insertion order
  std::vector<Mat3d> contactStiffness;          // [surface point]
  std::vector<Vec3d> contactForce;              // [surface point]
  std::vector<uint8_t> contactFlag;             // [surface point]
  std::vector<int32_t> pointHashKey;            // [surface point], -1 not sampled

  // Undoes time steps that blow up (finite_guard.cpp).
  FiniteGuard finiteGuard;

 private:
  // Scatter state of the current pass.
  int scatterLevel_ = -1;
  bool scatterFast_ = false;
  bool scatterRecord_ = false;
  bool scatterAbandoned_ = false;
  size_t scatterCursor_ = 0;

};
