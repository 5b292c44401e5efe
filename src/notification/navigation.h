#pragma once
// Navigation to a conversation from a clicked notification or a deep link: both end in the
// event "notification-clicked" with the conversation id. A deep link that arrives before the web
// interface listens (the link that launched the application) waits in the navigation state until
// the interface calls notification_navigation_ready.
#include <optional>
#include <string>
#include <string_view>

#include "notification/navigation_state.h"
#include "platform/event_sink.h"

namespace dravnel::notification {

inline constexpr std::string_view kNotificationClickedEvent = "notification-clicked";

inline constexpr std::string_view kInvalidDeepLinkLog = "[notification] ignored invalid deep link";
inline constexpr std::string_view kNavigationStateUnavailableLog =
    "[notification] navigation state is unavailable";

// Emits "notification-clicked" with the id as a JSON string.
void emit_notification_clicked(platform::EventSink& events, std::string_view session_id);

// One deep link. Before the interface is ready its id becomes the pending one (replacing an
// earlier one); afterwards it is emitted at once. False for a link that is not a valid session
// link (logged) or without a navigation state; the caller shows the window when it is true.
bool handle_notification_deep_link(NotificationNavigationState* state, platform::EventSink& events,
                                   std::string_view url);

// Marks the interface ready and hands over the pending id, if any (it is cleared). Later calls
// (a reloaded page) get nullopt; so does a missing navigation state (logged).
std::optional<std::string> notification_navigation_ready(NotificationNavigationState* state);

}  // namespace dravnel::notification
