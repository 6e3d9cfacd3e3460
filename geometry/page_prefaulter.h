#pragma once
// Faults in the pages of address ranges on a thread of its own, a piece at a
// time, so that code appending into reserved room later finds them mapped
// instead of waiting for the kernel page by page. The thread reads and
// writes no memory of the program: it only asks the kernel to populate the
// pages, which leaves their contents as they are. The ranges may therefore be
// in use meanwhile, and even be freed (the kernel then declines).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct PageRange {
  uintptr_t begin = 0;  // page aligned
  uintptr_t end = 0;
};

class PagePrefaulter {
 public:
  PagePrefaulter() = default;
  PagePrefaulter(const PagePrefaulter&) = delete;
  PagePrefaulter& operator=(const PagePrefaulter&) = delete;
  // Stops after the piece at hand.
  ~PagePrefaulter();

  // Replaces the ranges still waiting with these; returns at once.
  void Populate(std::vector<PageRange> ranges);
  // Returns once every range handed over is done.
  void Wait();

  // Pieces of at most this many bytes: the kernel holds the process's
  // mapping lock while it populates one, which would hold up a thread that
  // maps or unmaps memory meanwhile.
  static constexpr uintptr_t kPieceBytes = uintptr_t(2) << 20;

 private:
  void Serve();

  std::mutex mutex_;
  std::condition_variable wake_;  // ranges handed over, or stop
  std::condition_variable done_;  // nothing left to populate
  std::vector<PageRange> pending_;
  bool busy_ = false;             // a piece is being populated
  bool stop_ = false;
  std::thread thread_;
};
