#pragma once
// Text helpers shared by the back end. Texts are UTF-8.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dravnel {

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim_unicode(std::string_view text);

// Splits valid UTF-8 text at every run of White_Space characters, drops the empty pieces and
// joins the rest with single spaces ("  a\t\u3000b " -> "a b").
std::string fold_white_space(std::string_view text);

// The largest index <= `max_bytes` that falls on a character boundary of `text`.
std::size_t floor_char_boundary(std::string_view text, std::size_t max_bytes);

bool is_valid_utf8(std::string_view text);
// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal ill-formed
// subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view text);
// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_chars(std::string_view text);
// The first `max_chars` characters of valid UTF-8 text.
std::string_view take_chars(std::string_view text, std::size_t max_chars);

inline constexpr std::size_t kPreviewMaxBytes = 180;
inline constexpr std::string_view kEllipsis = "\u2026";

// Trimmed text; when longer than 180 bytes it is cut at the last character boundary within 180
// bytes and "…" is appended.
std::string truncate_preview(std::string_view text);

// An optional text trimmed at both ends; absent when the result is empty.
std::optional<std::string> path_text(std::optional<std::string_view> text);

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD (one per maximal
// ill-formed subpart).
std::string lossy_utf8(std::string_view bytes);

// A path as UTF-8 text, or nullopt when it is not valid UTF-8.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

// Wall-clock milliseconds since 1970-01-01T00:00:00Z; 0 for times before 1970.
std::uint64_t now_millis();
// The same for a given time (an injected clock's).
std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point when);

}  // namespace dravnel
