/*
 * Extracts the conversation id from a deep link, refusing a malformed link instead of repairing
 * it. The raw text is checked before decoding and the resulting bytes after it, because escapes
 * can produce bytes that the raw text does not show.
 */
#include "notification/deep_link.h"

#include "utils/text.h"

namespace dravnel::notification {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::optional<std::string> percent_decode(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '%') {
      // An escape takes three bytes: in "a%4" only two remain at i = 1, so it is refused before
      // reading past the end.
      if (encoded.size() - i < 3) return std::nullopt;
      const int high = hex_value(encoded[i + 1]);
      const int low = hex_value(encoded[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%41" gives 4 * 16 + 1 = 65, the letter A.
      out.push_back(char(high * 16 + low));
      i += 2;
    } else if (is_unreserved(c)) {
      out.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Valid UTF-8 is assumed: U+0080 to U+009F are the two-byte sequences C2 80 to C2 9F.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> parse_session_deep_link(std::string_view url) {
  if (url.size() <= kSessionDeepLinkPrefix.size() || !url.starts_with(kSessionDeepLinkPrefix))
    return std::nullopt;
  const std::string_view encoded = url.substr(kSessionDeepLinkPrefix.size());
  // Only raw separators are refused here; "%2F" passes, so a decoded id may contain "/".
  if (encoded.find_first_of("/?#") != std::string_view::npos) return std::nullopt;
  auto id = percent_decode(encoded);
  if (!id || id->empty() || id->size() > kMaxSessionIdBytes) return std::nullopt;
  // The UTF-8 check must come first, as has_control_character relies on it.
  if (!is_valid_utf8(*id) || has_control_character(*id)) return std::nullopt;
  return id;
}

}  // namespace dravnel::notification
