#pragma once
// Time goes through a clock so that tests of time rules can run without waiting.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace dravnel::runtime {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual std::chrono::system_clock::time_point system_now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override;
  std::chrono::system_clock::time_point system_now() const override;
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point start = {});
  std::chrono::steady_clock::time_point steady_now() const override;
  std::chrono::system_clock::time_point system_now() const override;
  void advance(std::chrono::nanoseconds by);
  void set_system(std::chrono::system_clock::time_point at);

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point steady_;
  std::chrono::system_clock::time_point system_;
};

// The process clock (a SystemClock unless a test replaced it).
std::shared_ptr<Clock> default_clock();
// Replaces the process clock; nullptr restores the SystemClock. Code that already took the clock
// keeps the one it took.
void set_default_clock(std::shared_ptr<Clock> clock);

}  // namespace dravnel::runtime
