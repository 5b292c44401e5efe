/*
 * Registers the command that sends a desktop notification and the one by which the page reports
 * that it can navigate. The two share no state: sending uses the captured notifier and thread
 * starter, while the other works on the navigation state.
 */
#include "commands/notification/notification_commands.h"

#include <optional>
#include <string>

#include "notification/navigation.h"

namespace dravnel::commands::notification {

namespace nav = dravnel::notification;

Status register_notification_commands(CommandRegistry& registry, NotificationCommandDeps deps) {
  TRY(registry.add(
      std::string(kSendDesktopNotification), RunMode::Spawned,
      [notifier = deps.notifier, start = deps.start_thread](const CommandRequest& request) -> CommandResult {
        Args args(request);
        auto title = TRY(args.get<std::string>("title"));
        auto body = TRY(args.get<std::string>("body"));
        auto session_id = TRY(args.get<std::optional<std::string>>("sessionId"));
        // Arguments are read first, so a malformed request gets its argument error even where
        // notifications are unavailable.
        if (!notifier) return fail(std::string(kNotificationsUnavailable));
        TRY(nav::send_desktop_notification(
            notifier, {std::move(title), std::move(body), std::move(session_id)}, start));
        return OrderedJson(nullptr);
      }));
  return registry.add(std::string(kNotificationNavigationReady), RunMode::Inline,
                      [navigation = deps.navigation](const CommandRequest&) -> CommandResult {
                        // The callee gets a bare pointer; the captured shared pointer keeps the
                        // state alive for as long as the command is registered.
                        auto pending = nav::notification_navigation_ready(navigation.get());
                        return pending ? OrderedJson(std::move(*pending)) : OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::notification
