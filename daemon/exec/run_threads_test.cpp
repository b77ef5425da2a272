// The threads of the runs: runs that go at once each have a thread, and a
// thread that is free takes the next run rather than a new one starting.
#include "daemon/exec/run_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Bodies that wait until they are let go, and the threads they ran on.
struct Bodies {
  std::mutex lock;
  std::condition_variable changed;
  size_t running = 0;
  size_t finished = 0;
  bool go = false;
  std::set<std::thread::id> threads;

  std::function<void()> body() {
    return [this] {
      std::unique_lock<std::mutex> hold(lock);
      threads.insert(std::this_thread::get_id());
      ++running;
      changed.notify_all();
      changed.wait(hold, [this] { return go; });
      --running;
      ++finished;
      changed.notify_all();
    };
  }
  template <typename Condition>
  bool waitUntil(Condition condition) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(20), condition);
  }
};

TEST(RunThreadsTest, RunsAtOnceHaveAThreadEachAndFreeThreadsTakeTheNextRuns) {
  Bodies bodies;
  {
    RunThreads threads;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(threads.run(bodies.body()), NO_ERROR);
    ASSERT_TRUE(bodies.waitUntil([&] { return bodies.running == 4; })) << "a run waited for another";
    {
      std::lock_guard<std::mutex> hold(bodies.lock);
      bodies.go = true;
      bodies.changed.notify_all();
    }
    ASSERT_TRUE(bodies.waitUntil([&] { return bodies.finished == 4; }));
    // The four threads wait for work now; the next runs, one after another,
    // go on them.
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(threads.run(bodies.body()), NO_ERROR);
      ASSERT_TRUE(bodies.waitUntil([&] { return bodies.finished == 5u + i; }));
    }
    std::lock_guard<std::mutex> hold(bodies.lock);
    EXPECT_EQ(bodies.threads.size(), 4u) << "a run started a thread while others were free";
  }
}

TEST(RunThreadsTest, AThreadThatWaitsLongEndsAndANewOneTakesTheNextRun) {
  Bodies bodies;
  bodies.go = true;
  RunThreads threads(10);
  ASSERT_EQ(threads.run(bodies.body()), NO_ERROR);
  ASSERT_TRUE(bodies.waitUntil([&] { return bodies.finished == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(threads.run(bodies.body()), NO_ERROR);
  EXPECT_TRUE(bodies.waitUntil([&] { return bodies.finished == 2; }));
}

}  // namespace
