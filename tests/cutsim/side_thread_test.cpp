// The side thread of a build: urgent tasks overtake the others but keep
// their own order, a waiting caller runs the tasks not yet started itself,
// and no task is left behind when the thread goes.
#include "cutsim/side_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Holds the side thread in its first task until released (or 10 s passed,
// so that a fault fails the test instead of hanging it).
class Gate {
 public:
  void Open() { open_ = true; }
  void Wait() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!open_ && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }

 private:
  std::atomic<bool> open_{false};
};

TEST(SideThread, UrgentTasksRunFirstInTheirOrderAndHelpingRunsTheRestOnTheCaller) {
  Gate gate;
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> ranOn(5);
  auto task = [&](int n) {
    return [&, n] {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(n);
      ranOn[n] = std::this_thread::get_id();
    };
  };
  SideThread side;
  Gate started;
  ASSERT_TRUE(side.Run([&] {
    started.Open();
    gate.Wait();
    task(0)();
  }));
  started.Wait();
  ASSERT_TRUE(side.Run(task(1)));
  ASSERT_TRUE(side.Run(task(2)));
  ASSERT_TRUE(side.Run(task(3), true));
  ASSERT_TRUE(side.Run(task(4), true));
  // the side thread is held in task 0: the caller takes 3, 4, 1, 2 in turn,
  // and the last one it runs lets task 0 end
  ASSERT_TRUE(side.Run([&] { gate.Open(); }));
  side.HelpWithTasks();
  EXPECT_EQ(order, (std::vector<int>{3, 4, 1, 2, 0}));
  const std::thread::id caller = std::this_thread::get_id();
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(ranOn[n], caller) << n;
  EXPECT_NE(ranOn[0], caller);
  // the thread serves on after the wait
  ASSERT_TRUE(side.Run(task(1)));
  side.HelpWithTasks();
  EXPECT_EQ(order.size(), 6u);
}

TEST(SideThread, EveryTaskHandedOverHasRunWhenTheThreadGoes) {
  std::atomic<int> done{0};
  {
    SideThread side;
    for (int n = 0; n < 50; ++n) {
      ASSERT_TRUE(side.Run([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        ++done;
      }, n % 3 == 0));
    }
  }
  EXPECT_EQ(done.load(), 50);
  SideThread unused;  // never started: nothing to wait for
  unused.HelpWithTasks();
  unused.Finish();
}

}  // namespace
