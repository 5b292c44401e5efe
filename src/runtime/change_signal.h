#pragma once
// A version number that waiters can watch: notify() bumps it; wait_changed(seen) returns once the
// version differs from `seen` or the deadline passes. close() tells every waiter, present and
// future, that nothing will change any more (the watched thing is gone).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace dravnel::runtime {

class ChangeSignal {
 public:
  std::uint64_t version() const;
  void notify();
  // The current version when it differs from `seen`; nullopt when the deadline passed first.
  // Once closed it returns the current version at once, so a waiter checks is_closed() after a
  // wake-up.
  std::optional<std::uint64_t> wait_changed(
      std::uint64_t seen,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) const;
  // Bumps the version one last time and wakes every waiter; later notify() calls do nothing.
  void close();
  bool is_closed() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
};

}  // namespace dravnel::runtime
