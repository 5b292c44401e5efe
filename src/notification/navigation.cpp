/*
 * Delivers a conversation id to the interface, either at once or through the one pending slot. The
 * state's mutex guards both `ready` and `pending`.
 */
#include "notification/navigation.h"

#include <mutex>
#include <utility>

#include "notification/deep_link.h"
#include "utils/log.h"

namespace dravnel::notification {
namespace {
constexpr std::string_view kLogTarget = "dravnel::notification";
}  // namespace

void emit_notification_clicked(platform::EventSink& events, std::string_view session_id) {
  events.emit(kNotificationClickedEvent, OrderedJson(std::string(session_id)));
}

bool handle_notification_deep_link(NotificationNavigationState* state, platform::EventSink& events,
                                   std::string_view url) {
  auto session_id = parse_session_deep_link(url);
  if (!session_id) {
    log::warn(kLogTarget, "{}", kInvalidDeepLinkLog);
    return false;
  }
  if (!state) {
    log::warn(kLogTarget, "{}", kNavigationStateUnavailableLog);
    return false;
  }
  {
    // Test and store share one lock; otherwise the interface could become ready in between and the
    // id would stay pending.
    std::lock_guard lock(state->mutex);
    if (!state->ready) {
      state->pending = std::move(*session_id);
      return true;
    }
  }
  // The lock is released by now, so the sink does not run while the mutex is held.
  emit_notification_clicked(events, *session_id);
  return true;
}

std::optional<std::string> notification_navigation_ready(NotificationNavigationState* state) {
  if (!state) {
    log::warn(kLogTarget, "{}", kNavigationStateUnavailableLog);
    return std::nullopt;
  }
  std::lock_guard lock(state->mutex);
  state->ready = true;
  // exchange empties the slot; a plain move would leave the optional engaged.
  return std::exchange(state->pending, std::nullopt);
}

}  // namespace dravnel::notification
