#pragma once
// What a click on one of the application's notifications does, and its registration with the
// desktop. The desktop hands back the identifier the notification was posted with: a
// conversation id, or "dravnel" for a notification of no conversation.
#include <memory>
#include <string_view>

#include "platform/event_sink.h"
#include "platform/notifier.h"
#include "platform/window_host.h"

namespace dravnel::notification {

inline constexpr std::string_view kNoSessionIdentifier = "dravnel";

inline constexpr std::string_view kDelegateRegisteredLog = "[notification] delegate registered";
inline constexpr std::string_view kDelegateFailedLog = "[notification] failed to register delegate";

// A conversation id (non-empty, not "dravnel") is emitted as "notification-clicked" at once;
// then, in every case, the main window is shown, unminimized and focused.
void on_notification_clicked(std::string_view identifier, platform::EventSink& events,
                             platform::WindowHost& window);

// Routes the notifier's clicks to on_notification_clicked. Called once by the setup step, on
// the main thread; a failure is logged (notifications are still shown, clicks do nothing).
void register_notification_delegate(platform::Notifier& notifier,
                                    std::shared_ptr<platform::EventSink> events,
                                    std::shared_ptr<platform::WindowHost> window);

}  // namespace dravnel::notification
