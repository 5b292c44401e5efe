#pragma once
// The agent's configuration file ~/.dravnel/.vestomar/config.toml: its default text, its readers
// and its writers. The file holds the model key, so every write leaves it mode 0600, and every
// read-modify-write runs under one process-wide lock so that the agent start and the settings
// commands cannot lose each other's changes.
//
// Readers never fail: a missing home, a missing file or a read failure reads as none.
#include <optional>
#include <string>
#include <string_view>

#include "dravnel_config/agent_paths.h"
#include "utils/result.h"

namespace dravnel::dravnel_config {

inline constexpr std::string_view kDefaultModel = "tarvinosh1.0";
inline constexpr std::string_view kDefaultQuickWakeShortcut = "Alt+A";
inline constexpr unsigned kConfigFileMode = 0600;

inline constexpr std::string_view kDefaultConfigText =
    "# Dravnel 默认配置\n"
    "model = \"tarvinosh1.0\"\n"
    "model_provider = \"quorridane\"\n"
    "\n"
    "thinking_enabled = true\n"
    "thinking_budget_tokens = 10000\n"
    "show_thinking = true\n"
    "show_raw_agent_reasoning = true\n"
    "\n"
    "[settings]\n"
    "auto_start = true\n"
    "quick_wake_shortcut = \"Alt+A\"\n"
    "\n"
    "[features]\n"
    "skills = true\n"
    "\n"
    "[model_providers.quorridane]\n"
    "name = \"quorridane\"\n"
    "wire_api = \"messages\"\n"
    "experimental_bearer_token = \"\"\n";

inline constexpr std::string_view kNoHomeDirectory = "Could not determine home directory";
inline constexpr std::string_view kNoConfigPath = "Could not determine config path";
inline constexpr std::string_view kCreateConfigDirFailed =
    "Failed to create dravnel config directory: {}";
inline constexpr std::string_view kWriteDefaultConfigFailed =
    "Failed to write default dravnel config: {}";
inline constexpr std::string_view kReadConfigFailed = "Failed to read config: {}";
inline constexpr std::string_view kWriteConfigFailed = "Failed to write config: {}";
// The error of a file that is not UTF-8 text.
inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// The value of the first `model` line with a non-empty value.
std::optional<std::string> configured_model(const Home& home = paths::home_dir());
// true only for an unquoted `true`.
std::optional<bool> read_auto_start(const Home& home = paths::home_dir());
// The first `quick_wake_shortcut` value, even when empty.
std::optional<std::string> read_quick_wake_shortcut(const Home& home = paths::home_dir());
// The first `experimental_bearer_token` value, even when empty.
std::optional<std::string> read_experimental_bearer_token(const Home& home = paths::home_dir());

// Writes the default text when nothing exists at the config path; true when it did.
Result<bool> write_default_config(const Home& home = paths::home_dir());
// `auto_start = true|false` in the [settings] table.
Status write_auto_start(bool enabled, const Home& home = paths::home_dir());
// `quick_wake_shortcut = "<shortcut>"` in the [settings] table, as a TOML basic string.
Status write_quick_wake_shortcut(std::string_view shortcut, const Home& home = paths::home_dir());
// Stores the model key in `experimental_bearer_token` of the provider table.
Status write_api_key_to_config(std::string_view token, const Home& home = paths::home_dir());
// Puts `model = "tarvinosh1.0"` in place of every other `model` line; true when it changed the
// file. No file: false.
Result<bool> force_default_model(const Home& home = paths::home_dir());

}  // namespace dravnel::dravnel_config
