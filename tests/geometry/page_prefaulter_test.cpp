// The background prefault: the pages of the ranges handed over are resident
// once it is done, pieces of a range are taken in turn, and a range that is
// unmapped meanwhile is declined by the kernel rather than touched.
#include "geometry/page_prefaulter.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

namespace {

size_t ResidentPages(void* begin, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((bytes + page - 1) / page);
  if (mincore(begin, bytes, resident.data()) != 0) return 0;
  size_t count = 0;
  for (unsigned char r : resident) count += r & 1;
  return count;
}

TEST(PagePrefaulter, RangesAreResidentWhenDoneAndUnmappedOnesAreDeclined) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // several pieces long, and a second range that is unmapped at once
  const size_t bytes = 3 * PagePrefaulter::kPieceBytes + 5 * page;
  void* kept = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  void* dropped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(kept, MAP_FAILED);
  ASSERT_NE(dropped, MAP_FAILED);
  ASSERT_EQ(ResidentPages(kept, bytes), 0u);
  const uintptr_t k = reinterpret_cast<uintptr_t>(kept), d = reinterpret_cast<uintptr_t>(dropped);
  PagePrefaulter prefaulter;
  prefaulter.Populate({{d, d + bytes}, {k, k + bytes}});
  ASSERT_EQ(munmap(dropped, bytes), 0);
  prefaulter.Wait();
  EXPECT_EQ(ResidentPages(kept, bytes), bytes / page);
  // what was there is kept: populating writes nothing
  static_cast<char*>(kept)[page] = 42;
  prefaulter.Populate({{k, k + bytes}});
  prefaulter.Wait();
  EXPECT_EQ(static_cast<char*>(kept)[page], 42);
  munmap(kept, bytes);
}

}  // namespace
