#pragma once
// Waiting in tests with a time limit: a condition that another thread or process makes true is
// polled until it holds, and a test that waits in vain fails instead of hanging.
#include <chrono>
#include <functional>
#include <thread>

namespace dravnel::testing {

inline constexpr std::chrono::milliseconds kWaitLimit{10'000};

// Polls `done` every `interval` until it holds or `limit` has passed; whether it held.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit,
                       std::chrono::milliseconds interval = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace dravnel::testing
