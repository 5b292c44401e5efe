#pragma once
// Notifier through GNotification and the running GApplication ("cn.dravnel"). GLib hands each
// notification to the desktop's service (GNOME's org.gtk.Notifications, else the freedesktop
// org.freedesktop.Notifications, the portal inside a sandbox). A click activates the
// application action "app.notification-clicked" with the identifier as its parameter, which
// calls the click handler on the main thread.
//
// Sound and presentation belong to the desktop: GLib's notification API carries no sound hint,
// so the desktop plays its default notification sound where it plays one, and it decides whether
// a banner appears while the application is in front (the common services show it).
#include <string_view>

#include "platform/notifier.h"

namespace dravnel::platform::linux_desktop {

inline constexpr std::string_view kNoRunningApplication = "the application is not running";
inline constexpr std::string_view kNoSessionBus = "the application has no session bus connection";
inline constexpr std::string_view kNoNotificationService = "no notification service on the session bus";
inline constexpr std::string_view kInvalidNotificationIdentifier =
    "notification identifier is not valid UTF-8 text";
inline constexpr std::string_view kClickActionName = "notification-clicked";

class GioNotifier final : public Notifier {
 public:
  Status post(const NotificationRequest& request) override;
  Status set_click_handler(ClickHandler handler) override;
};

}  // namespace dravnel::platform::linux_desktop
