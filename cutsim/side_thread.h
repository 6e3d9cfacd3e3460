#pragma once
// A second thread for the parts of a build that may run beside the rest.
// Tasks handed to it run one after another: those handed over as urgent
// first, each kind in the order given. A caller that has nothing else to do
// runs the tasks not yet started itself while it waits (each task must be
// fit to run on either thread). The thread starts with the first task and
// serves until Finish, which the destructor calls, so that every path out
// of a build waits for its tasks.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class SideThread {
 public:
  SideThread() = default;
  SideThread(const SideThread&) = delete;
  SideThread& operator=(const SideThread&) = delete;
  ~SideThread() { Finish(); }

  // Hands a task over; false when no thread could be had, and the task was
  // not taken (the caller runs it itself).
  bool Run(std::function<void()> task, bool urgent = false);
  // Returns when every task handed over so far has run, running those the
  // side thread has not started on the calling thread meanwhile.
  void HelpWithTasks();
  // Waits for the tasks and ends the thread.
  void Finish();

 private:
  void Serve();
  // Takes the next task and runs it with the lock released.
  void RunFrontTask(std::unique_lock<std::mutex>& lock);
  // Runs a task on this thread with OpenMP loops kept to it: the other
  // thread is busy too.
  static void RunAlone(const std::function<void()>& task);

  std::mutex mutex_;
  std::condition_variable wake_;  // a task was handed over, or the thread is to end
  std::condition_variable idle_;  // the last task handed over has run
  std::deque<std::function<void()>> tasks_;
  size_t urgentTasks_ = 0;        // at the front of tasks_
  int unfinished_ = 0;            // tasks handed over and not yet run to the end
  bool finishing_ = false;
  std::thread thread_;
};
