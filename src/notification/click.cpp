/*
 * Turns a click on a notification into an event for the interface and a shown window. Registration
 * gives the notifier a handler, which passes each identifier it receives to
 * on_notification_clicked.
 */
#include "notification/click.h"

#include <string>

#include "notification/navigation.h"
#include "utils/log.h"

namespace dravnel::notification {
namespace {
constexpr std::string_view kLogTarget = "dravnel::notification";
}  // namespace

void on_notification_clicked(std::string_view identifier, platform::EventSink& events,
                             platform::WindowHost& window) {
  log::info(kLogTarget, "[notification] clicked, session_id={}", identifier);
  if (!identifier.empty() && identifier != kNoSessionIdentifier)
    emit_notification_clicked(events, identifier);
  platform::show_main_window_from_notification(window);
}

void register_notification_delegate(platform::Notifier& notifier,
                                    std::shared_ptr<platform::EventSink> events,
                                    std::shared_ptr<platform::WindowHost> window) {
  // The handler owns both shared pointers, so the event sink and the window host stay alive for as
  // long as the handler itself does.
  auto registered = notifier.set_click_handler(
      [events = std::move(events), window = std::move(window)](std::string identifier) {
        on_notification_clicked(identifier, *events, *window);
      });
  if (!registered) {
    log::error(kLogTarget, "{}: {}", kDelegateFailedLog, registered.error());
    return;
  }
  log::info(kLogTarget, "{}", kDelegateRegisteredLog);
}

}  // namespace dravnel::notification
