#pragma once
// send_desktop_notification {title, body, sessionId?} (spawned): starts the notification's own
// posting thread and answers null without waiting for the post.
// notification_navigation_ready (inline): marks the web interface ready for navigation and
// answers the conversation id a deep link left pending, or null.
#include <memory>
#include <string_view>

#include "commands/registry.h"
#include "notification/desktop_notification.h"
#include "notification/navigation_state.h"
#include "platform/notifier.h"

namespace dravnel::commands::notification {

inline constexpr std::string_view kSendDesktopNotification = "send_desktop_notification";
inline constexpr std::string_view kNotificationNavigationReady = "notification_navigation_ready";
inline constexpr std::string_view kNotificationsUnavailable = "desktop notifications are not available";

struct NotificationCommandDeps {
  std::shared_ptr<dravnel::notification::NotificationNavigationState> navigation;
  // Null where the desktop offers no notifications: sending then fails with kNotificationsUnavailable.
  std::shared_ptr<platform::Notifier> notifier;
  dravnel::notification::ThreadStarter start_thread = dravnel::notification::start_detached_thread;
};

Status register_notification_commands(CommandRegistry& registry, NotificationCommandDeps deps);

}  // namespace dravnel::commands::notification
