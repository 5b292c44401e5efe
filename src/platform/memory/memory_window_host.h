/*
 * Appends a text for each command to a list and keeps a visibility flag that show and hide set;
 * asking is_visible leaves no entry. After show_main_window, a fresh object's calls() gives
 * "unminimize", "show", "focus".
 */
#pragma once
// A WindowHost that records its operations, for tests of the show, hide and exit rules.
#include <mutex>
#include <string>
#include <vector>

#include "platform/window_host.h"

namespace dravnel::platform {

class MemoryWindowHost final : public WindowHost {
 public:
  void unminimize() override { record("unminimize"); minimized_ = false; }
  void show() override { record("show"); visible_ = true; }
  void focus() override { record("focus"); }
  void hide() override { record("hide"); visible_ = false; }
  bool is_visible() override { return visible_; }
  Status post_chrome_mode(std::string mode) override { record("chrome:" + mode); return ok(); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Empties the list only; the window stays shown or hidden as it was.
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  void record(std::string what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(what));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  bool visible_ = false;
  bool minimized_ = false;
};

}  // namespace dravnel::platform
