/*
 * Checks that SerialLane runs posted tasks one after another on its own thread, survives a task
 * that throws, and can be closed within a time limit. Most tests keep the lane in an inner block,
 * because its destructor finishes the queued tasks; what they wrote can then be read without
 * locks.
 */
#include "runtime/serial_lane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "utils/log.h"
#include "utils/log_memory.h"

namespace dravnel::runtime {
namespace {

TEST(SerialLane, RunsTasksOneAtATimeInSubmissionOrder) {
  std::vector<int> order;  // unguarded on purpose: only the lane touches it
  std::atomic<int> running = 0;
  std::atomic<int> overlap = 0;
  {
    SerialLane lane;
    for (int i = 0; i < 500; ++i) {
      lane.post([&, i] {
        // The increment yields the new count, so a value above 1 means another task was still
        // inside.
        if (++running > 1) ++overlap;
        order.push_back(i);
        --running;
      });
    }
  }
  EXPECT_EQ(overlap.load(), 0);
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(order[i], i);
}

TEST(SerialLane, PostsFromManyThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::pair<int, int>> seen;
  {
    SerialLane lane;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) lane.post([&, t, i] { seen.emplace_back(t, i); });
      });
    }
    // All posting must be over before the lane goes out of scope.
    for (auto& p : posters) p.join();
  }
  ASSERT_EQ(seen.size(), std::size_t(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  // next[t] is the number expected from thread t, so threads may interleave freely while each
  // one's own posts must run 0 to 199 in order.
  for (auto [t, i] : seen) EXPECT_EQ(i, next[t]++);
}

TEST(SerialLane, KnowsItsOwnThread) {
  std::atomic<int> inside = -1;
  SerialLane other;
  {
    SerialLane lane;
    EXPECT_FALSE(lane.on_lane());
    // 1 means on this lane only, 3 would mean on both, 0 on neither, and -1 that the task never
    // ran.
    lane.post([&] { inside = int(lane.on_lane()) + 2 * int(other.on_lane()); });
  }
  EXPECT_EQ(inside.load(), 1);
}

TEST(SerialLane, ExceptionInATaskIsLoggedAndLaterTasksStillRun) {
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink, log::Level::Info);
  bool after = false;
  {
    SerialLane lane;
    lane.post([] { throw std::runtime_error("lane task failed"); });
    lane.post([&] { after = true; });
  }
  log::set_sink(nullptr);
  EXPECT_TRUE(after);
  EXPECT_TRUE(sink->contains("lane task failed"));
}

}  // namespace
}  // namespace dravnel::runtime

namespace dravnel::runtime {
namespace {

// Closing runs what was submitted and ends the thread; a task that never finishes does not hold
// the close past its bound (exit would otherwise hang behind it).
TEST(SerialLane, CloseWithinRunsWhatWasSubmittedAndGivesUpOnAStuckTask) {
  {
    SerialLane lane;
    std::atomic<int> ran = 0;
    for (int i = 0; i < 3; ++i) lane.post([&] { ++ran; });
    EXPECT_TRUE(lane.close_within(std::chrono::seconds(10)));
    EXPECT_EQ(ran.load(), 3);
  }
  // Shared with the task, because the stuck task can outlive the lane and this test's locals.
  auto release = std::make_shared<std::atomic<bool>>(false);
  {
    SerialLane lane;
    lane.post([release] {
      while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    EXPECT_FALSE(lane.close_within(std::chrono::milliseconds(50)));
  }  // the destructor does not wait for the stuck task either
  // Lets the abandoned task leave its loop.
  release->store(true);
}

}  // namespace
}  // namespace dravnel::runtime
