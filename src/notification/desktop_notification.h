#pragma once
// Posting a desktop notification for the web interface: the command answers at once and a
// thread of the notification's own hands it to the desktop.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/notifier.h"
#include "utils/result.h"

namespace dravnel::notification {

inline constexpr std::string_view kFailedToSpawnThread = "failed to spawn thread";
inline constexpr std::string_view kSentLog = "[notification] sent successfully";
inline constexpr std::string_view kSendFailedLog = "[notification] failed to send";

struct DesktopNotification {
  std::string title;
  std::string body;
  std::optional<std::string> session_id;
};

// The request the desktop gets: identifier = the conversation id, or "dravnel" when there is
// none (an empty id names no conversation either). A title or body holding a NUL character
// cannot reach the desktop as text and is sent empty.
platform::NotificationRequest notification_request(const DesktopNotification& notification);

// Posts and logs the outcome ("sent successfully" at debug level, "failed to send" at error
// level with the cause).
void post_user_notification(platform::Notifier& notifier, const DesktopNotification& notification);

// Starts `work` on a new detached thread; fails with "failed to spawn thread".
using ThreadStarter = std::function<Status(std::function<void()> work)>;
Status start_detached_thread(std::function<void()> work);

// Starts the posting thread and returns without waiting for the post.
Status send_desktop_notification(std::shared_ptr<platform::Notifier> notifier,
                                 DesktopNotification notification,
                                 const ThreadStarter& start_thread = start_detached_thread);

}  // namespace dravnel::notification
