/*
 * Registers inline commands that read and write the start, shortcut and model key settings through
 * dravnel_config, and one that reports the sessions root. The handlers keep their own copies of
 * the home and the root, so the paths are fixed at registration and the deps object need not
 * outlive the call. They hold no cached value: a read command calls the configuration reader on
 * every request.
 */
#include "commands/settings/settings_commands.h"

#include "dravnel_config/config_file.h"
#include "utils/text.h"

namespace dravnel::commands::settings {

Status register_settings_commands(CommandRegistry& registry, SettingsCommandDeps deps) {
  const auto home = deps.home;
  TRY(registry.add(std::string(kGetAutoStart), RunMode::Inline,
                   [home](const CommandRequest&) -> CommandResult {
                     return OrderedJson(dravnel_config::read_auto_start(home).value_or(true));
                   }));
  TRY(registry.add(std::string(kSetAutoStart), RunMode::Inline,
                   [home](const CommandRequest& request) -> CommandResult {
                     // The argument is taken before the write, so a request without a usable value
                     // returns its error and writes nothing.
                     auto enabled = TRY(Args(request).get<bool>("enabled"));
                     TRY(dravnel_config::write_auto_start(enabled, home));
                     return OrderedJson(nullptr);
                   }));
  TRY(registry.add(std::string(kGetQuickWakeShortcut), RunMode::Inline,
                   [home](const CommandRequest&) -> CommandResult {
                     return OrderedJson(dravnel_config::read_quick_wake_shortcut(home).value_or(""));
                   }));
  TRY(registry.add(std::string(kSetQuickWakeShortcut), RunMode::Inline,
                   [home](const CommandRequest& request) -> CommandResult {
                     auto shortcut = TRY(Args(request).get<std::string>("shortcut"));
                     TRY(dravnel_config::write_quick_wake_shortcut(shortcut, home));
                     return OrderedJson(nullptr);
                   }));
  TRY(registry.add(std::string(kGetManagedDirectoryRoot), RunMode::Inline,
                   [root = deps.sessions_root](const CommandRequest&) -> CommandResult {
                     auto text = path_to_utf8(root);
                     // JSON text has to be UTF-8, while a Linux path may hold other bytes, so a
                     // root that does not convert is answered with an error.
                     if (!text) return fail(std::string(kPathNotUtf8));
                     return OrderedJson(*text);
                   }));
  return registry.add(std::string(kSetApiKey), RunMode::Inline,
                      [home](const CommandRequest& request) -> CommandResult {
                        auto token = TRY(Args(request).get<std::string>("token"));
                        // The answer is null, so the token is not sent back to the caller.
                        TRY(dravnel_config::write_api_key_to_config(token, home));
                        return OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::settings
