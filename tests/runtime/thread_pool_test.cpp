/*
 * Tests how ThreadPool grows when tasks block, shrinks when idle, drains on destruction and copes
 * with exceptions, and that the two process-wide pools are separate. Gate forces growth: its tasks
 * pass only if the expected number are inside at the same time. Results come back through atomics,
 * read by polling with eventually() or after the pool's destructor has drained the queue.
 */
#include "runtime/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/wait.h"
#include "utils/log.h"
#include "utils/log_memory.h"

namespace dravnel::runtime {
namespace {

using namespace std::chrono_literals;

// A latch whose wait gives up at a fixed deadline, so a pool that fails to grow fails the test
// instead of hanging it (every waiter gives up at the same moment).
class Gate {
 public:
  Gate(int expected, std::chrono::steady_clock::time_point deadline)
      : expected_(expected), deadline_(deadline) {}
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (++arrived_ == expected_) cv_.notify_all();
    // True once enough have arrived, false if the deadline passes first. The condition is checked
    // before sleeping, so the last arrival does not wait at all.
    return cv_.wait_until(lock, deadline_, [&] { return arrived_ >= expected_; });
  }
 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int arrived_ = 0;
  int expected_;
  std::chrono::steady_clock::time_point deadline_;
};

// Waits until `done()` holds, for at most a few seconds.
bool eventually(const std::function<bool()>& done) { return testing::eventually(done, 6s, 1ms); }

TEST(ThreadPool, TasksThatAllWaitOnEachOtherFinishBecauseThePoolGrows) {
  constexpr int kTasks = 24;
  // Declared before the pool: the pool's destructor still runs tasks that use them.
  Gate gate(kTasks, std::chrono::steady_clock::now() + 5s);
  std::atomic<int> passed = 0;
  // With two threads and no growth, the first two tasks would hold both workers at the gate and
  // the other 22 would never arrive.
  ThreadPool pool(ThreadPoolSettings{.min_threads = 2});
  for (int i = 0; i < kTasks; ++i) {
    pool.spawn([&] {
      if (gate.arrive_and_wait()) ++passed;
    });
  }
  EXPECT_TRUE(eventually([&] { return passed.load() == kTasks; }));
  EXPECT_GE(pool.thread_count(), std::size_t(kTasks));
}

TEST(ThreadPool, IdleWorkersAboveTheMinimumEnd) {
  Gate gate(4, std::chrono::steady_clock::now() + 5s);
  std::atomic<int> passed = 0;
  std::atomic<bool> ran = false;
  ThreadPool pool(ThreadPoolSettings{.min_threads = 1, .idle_timeout = 10ms});
  for (int i = 0; i < 4; ++i) {
    pool.spawn([&] {
      if (gate.arrive_and_wait()) ++passed;
    });
  }
  EXPECT_TRUE(eventually([&] { return passed.load() == 4; }));
  // Passing the gate took four workers at once, so reaching 1 shows that three of them ended.
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 1; }));
  // The pool still works after shrinking.
  pool.spawn([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(ThreadPool, DestructorRunsEverySubmittedTaskIncludingOnesSpawnedWhileDraining) {
  std::atomic<int> ran = 0;
  {
    ThreadPool pool(ThreadPoolSettings{.min_threads = 1});
    for (int i = 0; i < 200; ++i) {
      pool.spawn([&, i] {
        std::this_thread::sleep_for(50us);
        ++ran;
        // Runs on a worker, possibly while the destructor is already draining, so the pool must
        // still accept tasks then.
        if (i % 50 == 0) pool.spawn([&] { ++ran; });
      });
    }
  }
  // 200 tasks, plus one extra each from i = 0, 50, 100 and 150.
  EXPECT_EQ(ran.load(), 204);
}

TEST(ThreadPool, ExceptionEscapingATaskIsLoggedAndTheWorkerLivesOn) {
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink, log::Level::Info);
  std::atomic<bool> after = false;
  {
    ThreadPool pool(ThreadPoolSettings{.min_threads = 1});
    pool.spawn([] { throw std::runtime_error("disk on fire"); });
    // Not derived from std::exception, so there is no message to log, yet it must still produce an
    // error line and leave the worker alive.
    pool.spawn([] { throw 7; });
    pool.spawn([&] { after = true; });
  }
  log::set_sink(nullptr);
  EXPECT_TRUE(after.load());
  EXPECT_TRUE(sink->contains("disk on fire"));
  auto lines = sink->lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_EQ(line.level, log::Level::Error);
}

TEST(ProcessPools, AreDistinctAndRunTasks) {
  EXPECT_NE(&task_pool(), &blocking_pool());
  // Repeated calls return the same pool.
  EXPECT_EQ(&task_pool(), &task_pool());
  std::atomic<int> ran = 0;
  task_pool().spawn([&] { ++ran; });
  blocking_pool().spawn([&] { ++ran; });
  EXPECT_TRUE(eventually([&] { return ran.load() == 2; }));
}

}  // namespace
}  // namespace dravnel::runtime
