#pragma once
// A version number that waiters can watch: notify() bumps it; wait_changed(seen) returns once the
// version differs from `seen` or the deadline passes.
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
  std::optional<std::uint64_t> wait_changed(
      std::uint64_t seen,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::uint64_t version_ = 0;
};

}  // namespace dravnel::runtime
