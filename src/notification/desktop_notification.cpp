/*
 * Builds a notification request and posts it from a separate thread. The status the caller gets
 * therefore tells only whether that thread was started; the outcome of the post itself goes to the
 * log.
 */
#include "notification/desktop_notification.h"

#include <system_error>
#include <thread>

#include "notification/click.h"
#include "utils/log.h"

namespace dravnel::notification {
namespace {

constexpr std::string_view kLogTarget = "dravnel::notification";

std::string c_text(const std::string& text) {
  return text.find('\0') == std::string::npos ? text : std::string();
}

}  // namespace

platform::NotificationRequest notification_request(const DesktopNotification& notification) {
  const bool has_session = notification.session_id && !notification.session_id->empty();
  return {.identifier = has_session ? *notification.session_id : std::string(kNoSessionIdentifier),
          .title = c_text(notification.title),
          .body = c_text(notification.body)};
}

void post_user_notification(platform::Notifier& notifier, const DesktopNotification& notification) {
  if (auto posted = notifier.post(notification_request(notification)); !posted) {
    log::error(kLogTarget, "{}: {}", kSendFailedLog, posted.error());
    return;
  }
  log::debug(kLogTarget, "{}", kSentLog);
}

Status start_detached_thread(std::function<void()> work) {
  try {
    // std::thread reports a failed start by throwing, which is turned into a Status here.
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    return fail(std::string(kFailedToSpawnThread));
  }
  return ok();
}

Status send_desktop_notification(std::shared_ptr<platform::Notifier> notifier,
                                 DesktopNotification notification,
                                 const ThreadStarter& start_thread) {
  // The detached thread can outlive this call, so the closure owns the notification and a share of
  // the notifier instead of referring to the parameters.
  return start_thread([notifier = std::move(notifier), notification = std::move(notification)] {
    post_user_notification(*notifier, notification);
  });
}

}  // namespace dravnel::notification
