// Level-1 face lists across incremental builds. A coarse cell's list on a
// face is made from its children in cell order: the neighbours' coarse cells
// across the children's faces on the box boundary. It can differ from the
// last build's only when a child joined or left the cell, when a child's own
// face list changed, or when a neighbour across a face moved to another
// coarse cell. Every level-0 cell whose faces change loses its coarse cell
// and is regrouped, as is the ring around it, so the lists that may differ
// are those of the regrouped cells' coarse cells (old and new) and of the
// coarse cells of their face neighbours. Only these are emptied and filled
// again, in the order of the full pass; the others are kept as they are.
#include "cutsim/cut_sim.h"

bool CutSim::KeepsLevel1FaceLists() const {
  if (firstBuild || !level1FaceListsCurrent || numLevels < 2) return false;
  size_t lists = 6 * static_cast<size_t>(cellCount[1]);
  return faceNeighbourCount[1].size() == lists && faceNeighbours[1].size() == lists * faceSlotCount[1];
}

void CutSim::NoteLevel0ParentReleased(int cell) {
  if (!updatingLevel1FaceLists) return;
  int parent = cellParent[0][cell];
  if (parent >= 0) releasedLevel1Cells.push_back(parent);
}

void CutSim::UpdateLevel1FaceLists() {
  std::vector<uint8_t>& stale = staleLevel1Lists;
  stale.assign(cellCount[1], 0);
  const int32_t* parents = cellParent[0].data();
  int slots = faceSlotCount[0];
  for (int32_t c : regroupedLevel0Cells) {
    stale[parents[c]] = 1;
    for (int face = 0; face < 6; ++face) {
      int count = faceNeighbourCount[0][6 * c + face];
      const int32_t* list = &faceNeighbours[0][(6 * static_cast<size_t>(c) + face) * slots];
      for (int k = 0; k < count; ++k) {
        int parent = parents[list[k]];
        if (parent >= 0) stale[parent] = 1;
      }
    }
  }
  // the former coarse cells of regrouped cells, whether taken again or free now
  for (int32_t cell : releasedLevel1Cells) {
    if (cell < cellCount[1]) stale[cell] = 1;
  }
  for (int cell = 0; cell < cellCount[1]; ++cell) {
    if (stale[cell]) ResetCellFaces(1, cell);
  }
  for (int c = 0; c < cellCount[0]; ++c) {
    int parent = parents[c];
    if (parent >= 0 && stale[parent]) AddFacesToCoarseCell(1, c);
  }
}
