#pragma once
// Deep links to a conversation: "dravnel://session/<id>" with the id percent-encoded.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dravnel::notification {

inline constexpr std::string_view kSessionDeepLinkPrefix = "dravnel://session/";
inline constexpr std::size_t kMaxSessionIdBytes = 1024;

// The conversation id of a deep link, or nullopt when the link is not one. The encoded id holds
// no "/", "?" or "#"; every byte is an ASCII letter, digit, "-", ".", "_", "~" or a "%" escape
// of two hexadecimal digits. Decoded, it is valid UTF-8 of 1 to 1024 bytes without control
// characters (below U+0020, U+007F to U+009F).
std::optional<std::string> parse_session_deep_link(std::string_view url);

}  // namespace dravnel::notification
