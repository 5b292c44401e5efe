/*
 * Lets threads sleep on a counter guarded by one mutex. Changes are counted, not queued: a waiter
 * that saw 3 before two notifications arrived can get 5 from a single call.
 */
#include "runtime/change_signal.h"

namespace dravnel::runtime {

std::uint64_t ChangeSignal::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

void ChangeSignal::notify() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    ++version_;
  }
  cv_.notify_all();
}

std::optional<std::uint64_t> ChangeSignal::wait_changed(
    std::uint64_t seen, std::optional<std::chrono::steady_clock::time_point> deadline) const {
  std::unique_lock lock(mutex_);
  // `closed_` ends the wait even when `seen` is already the last version.
  auto changed = [&] { return closed_ || version_ != seen; };
  if (deadline) {
    if (!cv_.wait_until(lock, *deadline, changed)) return std::nullopt;
  } else {
    cv_.wait(lock, changed);
  }
  return version_;
}

void ChangeSignal::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    ++version_;
  }
  cv_.notify_all();
}

bool ChangeSignal::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace dravnel::runtime
