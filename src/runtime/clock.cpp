/*
 * Time comes either from the standard clocks or from a pair of time points moved by hand, and one
 * clock is shared by the process. Reading and replacing the shared clock take the same mutex, and
 * a reader leaves with its own shared_ptr, so a replaced clock lives until its last user drops it.
 */
#include "runtime/clock.h"

#include <utility>

namespace dravnel::runtime {

std::chrono::steady_clock::time_point SystemClock::steady_now() const {
  return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point SystemClock::system_now() const {
  return std::chrono::system_clock::now();
}

ManualClock::ManualClock(std::chrono::system_clock::time_point start) : system_(start) {}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

std::chrono::system_clock::time_point ManualClock::system_now() const {
  std::lock_guard lock(mutex_);
  return system_;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  // The cast drops what is finer than the clock's tick: with microsecond ticks, 1500 ns moves it
  // by 1 µs.
  steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
  system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
}

// Moves wall time alone, backwards too; steady time stays put, as when a real system clock is
// reset.
void ManualClock::set_system(std::chrono::system_clock::time_point at) {
  std::lock_guard lock(mutex_);
  system_ = at;
}

namespace {

std::shared_ptr<Clock> system_clock_instance() {
  static const std::shared_ptr<Clock> instance = std::make_shared<SystemClock>();
  return instance;
}

std::mutex& default_clock_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Call with default_clock_mutex() held: the reference itself has no protection.
std::shared_ptr<Clock>& default_clock_slot() {
  static std::shared_ptr<Clock> slot = system_clock_instance();
  return slot;
}

}  // namespace

std::shared_ptr<Clock> default_clock() {
  std::lock_guard lock(default_clock_mutex());
  return default_clock_slot();
}

void set_default_clock(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(default_clock_mutex());
  default_clock_slot() = clock ? std::move(clock) : system_clock_instance();
}

}  // namespace dravnel::runtime
