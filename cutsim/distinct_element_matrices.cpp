// The distinct element matrices of the simulation level. Most elements of a
// body are whole cubes of one size and share one matrix; the corotation of
// every time step reads the upper blocks of each element's matrix, and from a
// table of the few hundred distinct ones they come from cache instead of
// streaming a 4.6 KB matrix per element from memory.
#include <cstring>
#include <unordered_map>

#include "cutsim/cut_sim.h"

namespace {

// FNV-1a over the 64-bit words of the element's 36 upper blocks, with a
// final mix so that all bits of the words reach the low bits the table
// buckets on.
uint64_t HashUpperBlocks(const ElementMatrix& K) {
  uint64_t hash = 1469598103934665603ull;
  for (int a = 0; a < 8; ++a) {
    for (int b = a; b < 8; ++b) {
      const double* block = K.Block(a, b);
      for (int e = 0; e < 9; ++e) {
        uint64_t word;
        std::memcpy(&word, &block[e], sizeof(word));
        hash = (hash ^ word) * 1099511628211ull;
      }
    }
  }
  return hash ^ (hash >> 29);
}

bool SameUpperBlocks(const ElementMatrix& K, const Mat3d* upper) {
  for (int a = 0; a < 8; ++a) {
    for (int b = a; b < 8; ++b) {
      if (std::memcmp(K.Block(a, b), upper[UpperBlockIndex(a, b)].m, sizeof(Mat3d)) != 0) return false;
    }
  }
  return true;
}

}  // namespace

void CutSim::CopyUpperBlocks(int level, int element, Mat3d* upper) const {
  const ElementMatrix& K = elementMatrices[level][element];
  for (int a = 0; a < 8; ++a) {
    for (int b = a; b < 8; ++b) std::memcpy(upper[UpperBlockIndex(a, b)].m, K.Block(a, b), sizeof(Mat3d));
  }
}

void CutSim::CollectDistinctElementMatrices(int level) {
  int elements = cellCount[level];
  const std::vector<ElementMatrix>& matrices = elementMatrices[level];
  std::vector<uint64_t> hashes(elements);
#pragma omp parallel for schedule(static)
  for (int e = 0; e < elements; ++e) hashes[e] = HashUpperBlocks(matrices[e]);
  // distinct matrices are numbered in element order, so the table does not
  // depend on the number of threads
  distinctUpperBlocks.clear();
  elementDistinctMatrix.assign(elements, -1);
  std::unordered_multimap<uint64_t, int32_t> byHash;
  byHash.reserve(elements);
  for (int e = 0; e < elements; ++e) {
    auto [first, last] = byHash.equal_range(hashes[e]);
    for (auto it = first; it != last && elementDistinctMatrix[e] < 0; ++it) {
      if (SameUpperBlocks(matrices[e], &distinctUpperBlocks[36 * static_cast<size_t>(it->second)])) {
        elementDistinctMatrix[e] = it->second;
      }
    }
    if (elementDistinctMatrix[e] >= 0) continue;
    int32_t index = static_cast<int32_t>(distinctUpperBlocks.size() / 36);
    distinctUpperBlocks.resize(distinctUpperBlocks.size() + 36);
    CopyUpperBlocks(level, e, &distinctUpperBlocks[36 * static_cast<size_t>(index)]);
    byHash.emplace(hashes[e], index);
    elementDistinctMatrix[e] = index;
  }
  distinctMatricesLevel = level;
}

bool CutSim::DistinctElementMatricesCurrent(int level) const {
  return distinctMatricesLevel == level && static_cast<int>(elementDistinctMatrix.size()) == cellCount[level];
}
