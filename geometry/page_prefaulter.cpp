#include "geometry/page_prefaulter.h"

#include <sys/mman.h>

#include <algorithm>
#include <system_error>

PagePrefaulter::~PagePrefaulter() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void PagePrefaulter::Populate(std::vector<PageRange> ranges) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = std::move(ranges);
  }
  if (thread_.joinable()) {
    wake_.notify_one();
    return;
  }
  try {
    thread_ = std::thread([this] { Serve(); });
  } catch (const std::system_error&) {
    // no thread to be had: the pages are faulted in when first written
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
  }
}

void PagePrefaulter::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return pending_.empty() && !busy_; });
}

void PagePrefaulter::Serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
    if (stop_) return;
    // the next piece of the first range
    PageRange& range = pending_.front();
    const uintptr_t begin = range.begin;
    const uintptr_t end = std::min(range.end, begin + kPieceBytes);
    range.begin = end;
    if (range.begin >= range.end) pending_.erase(pending_.begin());
    busy_ = true;
    lock.unlock();
    // only a hint: pages stay unpopulated where the kernel cannot do it
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    lock.lock();
    busy_ = false;
    if (pending_.empty()) done_.notify_all();
  }
}
