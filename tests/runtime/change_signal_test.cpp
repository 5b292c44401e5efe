#include "runtime/change_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace dravnel::runtime {
namespace {

using namespace std::chrono_literals;

auto soon() { return std::chrono::steady_clock::now() + 20ms; }
auto far() { return std::chrono::steady_clock::now() + 10s; }

// Runs `action` on another thread a moment from now; joined when the result goes out of scope.
template <class Action>
std::jthread shortly(Action action) {
  return std::jthread([action] {
    std::this_thread::sleep_for(5ms);
    action();
  });
}

TEST(ChangeSignal, WaiterWakesOnNotifyFromAnotherThread) {
  ChangeSignal signal;
  auto seen = signal.version();
  auto notifier = shortly([&] { signal.notify(); });
  auto woke = signal.wait_changed(seen, far());
  ASSERT_TRUE(woke);
  EXPECT_EQ(*woke, seen + 1);
  EXPECT_FALSE(signal.is_closed());
}

TEST(ChangeSignal, ReturnsAtOnceWhenTheVersionAlreadyMoved) {
  ChangeSignal signal;
  auto seen = signal.version();
  signal.notify();
  signal.notify();
  EXPECT_EQ(signal.wait_changed(seen), seen + 2);
}

TEST(ChangeSignal, DeadlineWithoutChangeGivesNothing) {
  ChangeSignal signal;
  EXPECT_EQ(signal.wait_changed(signal.version(), soon()), std::nullopt);
}

TEST(ChangeSignal, CloseWakesWaitersAndEndsLaterWaitsAtOnce) {
  ChangeSignal signal;
  auto seen = signal.version();
  auto closer = shortly([&] { signal.close(); });
  auto woke = signal.wait_changed(seen);
  ASSERT_TRUE(woke);
  EXPECT_TRUE(signal.is_closed());
  // A waiter that already saw the final version must not block until its deadline.
  EXPECT_EQ(signal.wait_changed(*woke, far()), woke);
  signal.notify();
  EXPECT_EQ(signal.version(), *woke);
}

}  // namespace
}  // namespace dravnel::runtime
