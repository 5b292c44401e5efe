#pragma once
// The application settings kept in the agent's config.toml, and the model key (all inline):
//   get_auto_start                 bool; a missing key or file reads as true
//   set_auto_start {enabled}       the setting only; the login item is not touched
//   get_quick_wake_shortcut        text; a missing key or file reads as ""
//   set_quick_wake_shortcut {shortcut}  stored exactly (escaped, so any text round-trips)
//   get_managed_directory_root     the sessions root as text
//   dravnel_set_api_key {token}    the model key in the provider table (added when missing)
#include <filesystem>
#include <string_view>

#include "commands/registry.h"
#include "dravnel_config/agent_paths.h"

namespace dravnel::commands::settings {

inline constexpr std::string_view kGetAutoStart = "get_auto_start";
inline constexpr std::string_view kSetAutoStart = "set_auto_start";
inline constexpr std::string_view kGetQuickWakeShortcut = "get_quick_wake_shortcut";
inline constexpr std::string_view kSetQuickWakeShortcut = "set_quick_wake_shortcut";
inline constexpr std::string_view kGetManagedDirectoryRoot = "get_managed_directory_root";
inline constexpr std::string_view kSetApiKey = "dravnel_set_api_key";
inline constexpr std::string_view kPathNotUtf8 = "Path contains invalid UTF-8";

struct SettingsCommandDeps {
  dravnel_config::Home home;
  std::filesystem::path sessions_root;
};

Status register_settings_commands(CommandRegistry& registry, SettingsCommandDeps deps);

}  // namespace dravnel::commands::settings
