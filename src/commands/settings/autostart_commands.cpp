/*
 * Registers three inline commands that switch the platform's login item on, switch it off and
 * report its state. The handlers share ownership of the item, so it lives as long as they do, and
 * it must not be null because they call it unchecked. A failure from the item becomes the
 * command's result.
 */
#include "commands/settings/autostart_commands.h"

namespace dravnel::commands::settings {

void migrate_legacy_launch_agent() {}

Status register_autostart_commands(CommandRegistry& registry,
                                   std::shared_ptr<platform::LoginItem> login_item) {
  // A refused add returns at once, so the commands after it are not registered.
  TRY(registry.add(std::string(kAutostartEnable), RunMode::Inline,
                   [login_item](const CommandRequest&) -> CommandResult {
                     TRY(login_item->enable());
                     return OrderedJson(nullptr);
                   }));
  TRY(registry.add(std::string(kAutostartDisable), RunMode::Inline,
                   [login_item](const CommandRequest&) -> CommandResult {
                     TRY(login_item->disable());
                     return OrderedJson(nullptr);
                   }));
  return registry.add(std::string(kAutostartIsEnabled), RunMode::Inline,
                      [login_item](const CommandRequest&) -> CommandResult {
                        return OrderedJson(TRY(login_item->is_enabled()));
                      });
}

}  // namespace dravnel::commands::settings
