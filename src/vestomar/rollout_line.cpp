#include "vestomar/rollout_line.h"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "utils/json_text.h"
#include "utils/text.h"

namespace dravnel::vestomar::rollout_line {
namespace {

// Length of the sequence a lead byte starts and the range its second byte must fall in
// (the narrower ranges exclude overlong forms, surrogates and code points past U+10FFFF).
struct Lead {
  int length;
  unsigned char second_min;
  unsigned char second_max;
};

Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

Utf8Check check_utf8(std::string_view text) {
  // Almost every line is valid: the fast check settles it, the walk below finds the place.
  if (is_valid_utf8(text)) return {true, text.size(), std::nullopt};
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII are checked eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b = bytes[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    const Lead lead = lead_of(b);
    if (lead.length == 0) return {false, i, 1};
    for (int k = 1; k < lead.length; ++k) {
      if (i + k >= n) return {false, i, std::nullopt};
      const unsigned char c = bytes[i + k];
      const bool ok = k == 1 ? (c >= lead.second_min && c <= lead.second_max)
                             : (c >= 0x80 && c <= 0xBF);
      if (!ok) return {false, i, static_cast<std::size_t>(k)};
    }
    i += static_cast<std::size_t>(lead.length);
  }
  return {true, n, std::nullopt};
}

std::string utf8_error_text(const Utf8Check& check) {
  if (check.error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *check.error_len,
                       check.valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", check.valid_up_to);
}

Result<LineParse> parse_line_values(std::string_view line,
                                    const std::function<void(Json&&)>& on_value) {
  std::size_t pos = 0;
  while (true) {
    while (pos < line.size() && is_json_space(line[pos])) ++pos;
    if (pos >= line.size()) return LineParse{};
    // Positions in error texts count from the start of the line.
    auto value = parse_json_prefix(line, kDefaultJsonDepthLimit, pos);
    if (!value) {
      if (value.error().end_of_input) return LineParse{true, std::move(value).error().message};
      return fail(std::move(value).error().message);
    }
    pos = value->end;
    on_value(std::move(value->value));
  }
}

}  // namespace dravnel::vestomar::rollout_line
