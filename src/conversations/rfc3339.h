#pragma once
// RFC 3339 date-times: the UTC form with milliseconds that the conversation list writes, and the
// parse of the timestamps agents write, compared by their instant.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravnel::conversations {

// "2025-01-02T03:04:05.678Z" for milliseconds since 1970 (negative values are before 1970).
std::string format_rfc3339_millis(std::int64_t unix_millis);

// Milliseconds since 1970 of "YYYY-MM-DD[T|t| ]hh:mm:ss[.fraction](Z|z|±hh:mm)"; digits of the
// fraction beyond milliseconds are dropped. Surrounding white space is allowed; anything else,
// or a field out of range, gives nullopt.
std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text);

}  // namespace dravnel::conversations
