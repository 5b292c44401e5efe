/*
 * Trims, folds, cuts, counts and repairs UTF-8 text, and turns clock times into milliseconds.
 * Trimming, folding and utf8_lossy rest on one strict decoder, decode_at, whose length 0 marks
 * ill-formed bytes; each caller reacts in its own way: stop, copy the byte, or write U+FFFD.
 * Cutting and counting only tell continuation bytes from the others, so their results are whole
 * characters only for valid input. No state is kept between calls, and a returned string_view
 * points into the caller's text, which must outlive it.
 */
#include "utils/text.h"

#include <chrono>

#include <simdjson.h>

namespace dravnel {

namespace {

constexpr bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// One decoded character: its code point and its length in bytes; length 0 when the bytes at
// `at` are not a well-formed UTF-8 character (overlong forms, surrogates and values past
// U+10FFFF are not).
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;
};

// Needs at < text.size(), since the lead byte is read unchecked. The lead byte fixes the length
// and the first bits, and each continuation byte adds six more: E3 80 80 starts with 0x3, becomes
// 0xC0, then 0x3000.
Decoded decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const std::size_t left = text.size() - at;
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // C0 and C1 could only start overlong forms of ASCII, and F5 and above would exceed U+10FFFF, so
  // they fall through to the empty result together with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (left < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_continuation(byte(i))) return {};
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // The lead byte alone cannot exclude these: E0 80 80 passes the loop with the value 0, below the
  // minimum 0x800 for three bytes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, length};
}

// Length of the maximal ill-formed subpart that starts at `at`: the lead byte and the
// continuation bytes that could still have belonged to a well-formed character (at least 1).
std::size_t ill_formed_length(std::string_view text, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  // The narrower range for the second byte after E0, ED, F0 and F4 does the work of decode_at's
  // final value check. For E0 80 the 80 is below A0, so only E0 is taken and the 80 becomes an
  // ill-formed part of its own.
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) length = 3, low = b0 == 0xE0 ? 0xA0 : 0x80, high = b0 == 0xED ? 0x9F : 0xBF;
  else if (b0 >= 0xF0 && b0 <= 0xF4) length = 4, low = b0 == 0xF0 ? 0x90 : 0x80, high = b0 == 0xF4 ? 0x8F : 0xBF;
  else return 1;
  std::size_t taken = 1;
  while (taken < length && at + taken < text.size()) {
    const auto b = static_cast<unsigned char>(text[at + taken]);
    // Only the second byte has the special range. F0 9F 98 followed by "A" gives 3: the cut-off
    // character counts as one part and the "A" is left for the next decode.
    if (taken == 1 ? (b < low || b > high) : !is_continuation(b)) break;
    ++taken;
  }
  return taken;
}

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The character that ends at the end of `text`, if the last bytes form one.
Decoded decode_last(std::string_view text) {
  // Needs a non-empty text. Steps back over at most three continuation bytes, because a character
  // has at most four bytes.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  const Decoded d = decode_at(text, start);
  // The character must reach exactly to the end. For "A" followed by a stray 80 the scan stops at
  // "A", which decodes with length 1 while two bytes remain, so there is no last character.
  if (d.length != text.size() - start) return {};
  return d;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = decode_at(text, 0);
    // An ill-formed byte counts as text and ends the trimming, here and at the other end.
    if (d.length == 0 || !is_white_space(d.code_point)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    const Decoded d = decode_last(text);
    if (d.length == 0 || !is_white_space(d.code_point)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

// A run of white space is only remembered, and its single space is written when the next other
// character arrives. That is why trailing white space leaves nothing behind.
std::string fold_white_space(std::string_view text) {
  std::string out;
  bool pending_space = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const Decoded d = decode_at(text, at);
    // An ill-formed byte is copied as it is; stepping by 1 keeps the loop moving.
    const std::size_t length = d.length == 0 ? 1 : d.length;
    if (d.length != 0 && is_white_space(d.code_point)) {
      // Still false while nothing has been written, which drops leading white space.
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t max_bytes) {
  // Also keeps the index below inside the text.
  if (max_bytes >= text.size()) return text.size();
  // The byte at the index decides, not the one before it: a cut is good when the next byte starts
  // a character. For 61 E3 80 80 and a maximum of 3, the index moves back over both 80 bytes to 1.
  std::size_t at = max_bytes;
  while (at > 0 && is_continuation(static_cast<unsigned char>(text[at]))) --at;
  return at;
}

// simdjson's check is the same strict UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF), a block of bytes at a time.
bool is_valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

std::string utf8_lossy(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // U+FFFD takes three bytes and may replace a single one, so the result can outgrow the input;
  // the extra room covers a few such cases.
  out.reserve(text.size() + 8);
  std::size_t at = 0;
  while (at < text.size()) {
    const Decoded d = decode_at(text, at);
    if (d.length > 0) {
      out.append(text.substr(at, d.length));
      at += d.length;
      continue;
    }
    out.append("\uFFFD");
    // At least 1, so the loop ends on any input. 61 F0 9F 62 becomes "a", one U+FFFD and "b".
    at += ill_formed_length(text, at);
  }
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if (!is_continuation(static_cast<unsigned char>(c))) ++count;
  }
  return count;
}

std::string_view take_chars(std::string_view text, std::size_t max_chars) {
  std::size_t at = 0;
  std::size_t taken = 0;
  while (at < text.size()) {
    if (!is_continuation(static_cast<unsigned char>(text[at]))) {
      // Tested only where a character starts, so the continuation bytes of the last one taken are
      // still included: one character of C3 A9 62 is C3 A9.
      if (taken == max_chars) break;
      ++taken;
    }
    ++at;
  }
  return text.substr(0, at);
}

std::string truncate_preview(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  // Measured after trimming, so surrounding white space never causes a cut. A cut preview has at
  // most 180 bytes plus the three of the ellipsis.
  if (trimmed.size() <= kPreviewMaxBytes) return std::string(trimmed);
  std::string out(trimmed.substr(0, floor_char_boundary(trimmed, kPreviewMaxBytes)));
  out += kEllipsis;
  return out;
}

std::optional<std::string> path_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (!is_valid_utf8(native)) return std::nullopt;
  return native;
}

std::uint64_t now_millis() { return millis_since_epoch(std::chrono::system_clock::now()); }

std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point when) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // A negative count cast to unsigned would turn into a huge time.
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

// Does the work of utf8_lossy in one pass, without decode_at: it checks the byte ranges directly
// and never computes a code point.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // The number of continuation bytes wanted; it stays 0 for a byte that cannot start a
    // character, which is then replaced alone.
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, lo = 0xA0;
    else if (b == 0xED) need = 2, hi = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF) need = 2;
    else if (b == 0xF0) need = 3, lo = 0x90;
    else if (b == 0xF4) need = 3, hi = 0x8F;
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < bytes.size()) {
      auto c = static_cast<unsigned char>(bytes[j]);
      unsigned char min = got == 0 ? lo : 0x80, max = got == 0 ? hi : 0xBF;
      if (c < min || c > max) break;
      ++j;
      ++got;
    }
    if (need > 0 && got == need) {
      out.append(bytes.substr(i, j - i));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    // Resumes at the byte that did not fit, which may start a character: E2 82 41 gives one U+FFFD
    // and then "A".
    i = j;
  }
  return out;
}

}  // namespace dravnel
