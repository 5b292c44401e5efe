#pragma once
// A Notifier that records what was posted and lets a test click a notification. Posts can be
// held back (to show who waits for them) or made to fail.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifier.h"

namespace dravnel::platform {

class MemoryNotifier final : public Notifier {
 public:
  Status post(const NotificationRequest& request) override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !held_; });
    if (failure_) return fail(*failure_);
    posted_.push_back(request);
    cv_.notify_all();
    return ok();
  }
  Status set_click_handler(ClickHandler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    return ok();
  }

  // Clicks a notification the way the desktop reports it: by identifier. False without a handler.
  bool click(std::string identifier) {
    ClickHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    if (!handler) return false;
    handler(std::move(identifier));
    return true;
  }

  void hold_posts() { set_held(true); }
  void release_posts() { set_held(false); }
  void fail_posts(std::string error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }

  std::vector<NotificationRequest> posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  bool wait_for_posts(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return posted_.size() >= count; });
  }

 private:
  void set_held(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    cv_.notify_all();
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool held_ = false;
  std::optional<std::string> failure_;
  std::vector<NotificationRequest> posted_;
  ClickHandler handler_;
};

}  // namespace dravnel::platform
