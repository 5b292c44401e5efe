#pragma once
// The line rules of the agent's config.toml. The file is never parsed as TOML: it is read and
// rewritten line by line so that everything the agent keeps there survives untouched.
//
// A line is the text between line feeds; a carriage return ending a line is dropped on reading.
// A key line of key K: after leading white space the line begins with K, followed by a tab, a
// blank or "=" (so `model_provider` is no `model` line, and a bare "model" is no key line).
// Its plain value: the text after the first "=" up to the next "=" or the line's end, trimmed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravnel::dravnel_config {

inline constexpr std::string_view kSettingsHeader = "[settings]";

std::vector<std::string_view> split_config_lines(std::string_view text);
bool is_key_line(std::string_view line, std::string_view key);
// The plain value of a line with "=", nullopt without one.
std::optional<std::string_view> plain_value(std::string_view line);
// The plain value with every double quote at either end removed.
std::optional<std::string_view> text_value(std::string_view line);

// A setting text as a TOML basic string: in double quotes, with `"`, `\` and every control
// character escaped, so that no value can end the line or the string early.
std::string toml_basic_string(std::string_view value);
// The value of a line holding `key = "<basic string>"` (a comment may follow), unescaped; nullopt
// when the text after the first "=" is not one well-formed basic string.
std::optional<std::string> basic_string_value(std::string_view line);
// A setting text as written by this program or by hand: the basic string when the value is one,
// else the plain text value.
std::optional<std::string> setting_text_value(std::string_view line);

// Readers over the whole text; sections are not considered.
std::optional<std::string> configured_model_in(std::string_view text);
std::optional<bool> auto_start_in(std::string_view text);
std::optional<std::string> quick_wake_shortcut_in(std::string_view text);
std::optional<std::string> bearer_token_in(std::string_view text);

// Replaces every key line of `key` by `new_line`; without one, puts `new_line` right after the
// first "[settings]" line, or inserts "[settings]", `new_line` and an empty line before the first
// table header (at the end when there is none). Lines are joined with line feeds and the result
// has no final line feed.
std::string set_setting_line(std::string_view text, std::string_view key, std::string_view new_line);

// Every `model` line that is not already `line` becomes `line`; with no `model` line, `line` is
// inserted first. nullopt when nothing changed. A final line feed of `text` is kept.
std::optional<std::string> force_model_line(std::string_view text, std::string_view line);

// The provider table that holds `experimental_bearer_token`.
inline constexpr std::string_view kProviderTableHeader = "[model_providers.quorridane]";
inline constexpr std::string_view kBearerTokenKey = "experimental_bearer_token";
// Every line that begins (after leading white space) with the token key becomes
// `experimental_bearer_token = "<token>"`; line endings are kept as they are. Without such a line
// the key is added right after the provider table's header, or with a new provider table at the
// end, so that the token is never silently dropped.
std::string set_bearer_token_lines(std::string_view text, std::string_view token);

}  // namespace dravnel::dravnel_config
