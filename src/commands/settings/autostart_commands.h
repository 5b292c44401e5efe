#pragma once
// autostart_enable, autostart_disable, autostart_is_enabled (inline): the login item, an XDG
// autostart entry on Linux. There is no older launch agent to move on Linux, so the setup step's
// migration (migrate_legacy_launch_agent) has nothing to do.
#include <memory>
#include <string_view>

#include "commands/registry.h"
#include "platform/login_item.h"

namespace dravnel::commands::settings {

inline constexpr std::string_view kAutostartEnable = "autostart_enable";
inline constexpr std::string_view kAutostartDisable = "autostart_disable";
inline constexpr std::string_view kAutostartIsEnabled = "autostart_is_enabled";

// Called once by the setup step.
void migrate_legacy_launch_agent();

Status register_autostart_commands(CommandRegistry& registry,
                                   std::shared_ptr<platform::LoginItem> login_item);

}  // namespace dravnel::commands::settings
