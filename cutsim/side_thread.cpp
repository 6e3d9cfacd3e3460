/*
 * Runs handed-over tasks on one thread started on first use, taking them from a mutex-guarded
 * queue with the urgent ones kept as a block at its front. Serve and HelpWithTasks both drain the
 * queue through RunFrontTask, and the task that brings unfinished_ to zero wakes the waiters on
 * idle_.
 */
#include "cutsim/side_thread.h"

#include <omp.h>

#include <system_error>

bool SideThread::Run(std::function<void()> task, bool urgent) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (urgent) {
      // Inserting after the urgent block keeps urgent tasks in the order given.
      tasks_.insert(tasks_.begin() + static_cast<std::ptrdiff_t>(urgentTasks_), std::move(task));
      ++urgentTasks_;
    } else {
      tasks_.push_back(std::move(task));
    }
    ++unfinished_;
  }
  if (thread_.joinable()) {
    wake_.notify_one();
    return true;
  }
  try {
    thread_ = std::thread([this] { Serve(); });
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.clear();
    urgentTasks_ = 0;
    unfinished_ = 0;
    return false;
  }
  return true;
}

void SideThread::RunAlone(const std::function<void()>& task) {
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  task();
  omp_set_num_threads(threads);
}

void SideThread::RunFrontTask(std::unique_lock<std::mutex>& lock) {
  std::function<void()> task = std::move(tasks_.front());
  tasks_.pop_front();
  if (urgentTasks_ > 0) --urgentTasks_;
  lock.unlock();
  RunAlone(task);
  lock.lock();
  if (--unfinished_ == 0) idle_.notify_all();
}

void SideThread::Serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return finishing_ || !tasks_.empty(); });
    // Reached only when finishing_ is set and the queue is empty, so queued tasks run before the
    // thread ends.
    if (tasks_.empty()) return;
    RunFrontTask(lock);
  }
}

void SideThread::HelpWithTasks() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!tasks_.empty()) RunFrontTask(lock);
  // Waits for a task the side thread took but has not yet finished.
  idle_.wait(lock, [this] { return unfinished_ == 0; });
}

void SideThread::Finish() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
  }
  wake_.notify_one();
  thread_.join();
  finishing_ = false;
}
