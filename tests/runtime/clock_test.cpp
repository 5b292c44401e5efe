/*
 * Checks that advancing ManualClock moves wall and steady time together, that setting its wall
 * time leaves steady time alone, and that the default clock can be swapped.
 */
#include "runtime/clock.h"

#include <gtest/gtest.h>

namespace dravnel::runtime {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, MovesOnlyWhenTold) {
  auto start = std::chrono::system_clock::time_point(1'700'000'000s);
  ManualClock clock(start);
  auto steady = clock.steady_now();
  EXPECT_EQ(clock.system_now(), start);
  clock.advance(1500ms);
  EXPECT_EQ(clock.steady_now() - steady, 1500ms);
  EXPECT_EQ(clock.system_now() - start, 1500ms);
  // Setting the wall clock (a user changing the time) leaves the steady clock alone.
  clock.set_system(start - 1h);
  EXPECT_EQ(clock.system_now(), start - 1h);
  EXPECT_EQ(clock.steady_now() - steady, 1500ms);
}

TEST(DefaultClock, CanBeReplacedAndRestored) {
  auto manual = std::make_shared<ManualClock>();
  set_default_clock(manual);
  EXPECT_EQ(default_clock(), manual);
  // Null brings back a SystemClock, which also keeps the manual one from leaking into later tests.
  set_default_clock(nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<SystemClock>(default_clock()), nullptr);
}

}  // namespace
}  // namespace dravnel::runtime
