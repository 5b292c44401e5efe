#pragma once
// Whether the web interface is ready to navigate, and at most one conversation id that a deep
// link left waiting before it was (a newer one replaces an older one).
#include <mutex>
#include <optional>
#include <string>

namespace dravnel::notification {

struct NotificationNavigationState {
  std::mutex mutex;
  bool ready = false;
  std::optional<std::string> pending;
};

}  // namespace dravnel::notification
