/*
 * Turns wall-clock times, random bits and raw bytes into the text forms used for timestamps, file
 * names, ids and data URLs. The three time formatters share one conversion to UTC calendar fields,
 * and the two base64 directions share one alphabet table, whose positions are the 6-bit values.
 * Nothing is kept between calls except the random engine, of which each thread has its own.
 */
#include "sim_text.h"

#include <ctime>
#include <random>

#include <fmt/format.h>

namespace dravnel::agent_sim {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct UtcParts {
  std::tm tm{};
  long long millis = 0;
};

UtcParts utc_parts(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
  long long seconds = ms / 1000;
  long long millis = ms % 1000;
  // Integer division rounds toward zero, so a time before 1970 leaves a negative remainder. One
  // millisecond before the epoch becomes second -1 with 999 ms, not second 0 with -1 ms.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  UtcParts parts;
  const std::time_t t = static_cast<std::time_t>(seconds);
  ::gmtime_r(&t, &parts.tm);
  parts.millis = millis;
  return parts;
}

int base64_value(char c) {
  const auto pos = kBase64Alphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

}  // namespace

std::string rfc3339_millis(std::chrono::system_clock::time_point when) {
  const UtcParts p = utc_parts(when);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", p.tm.tm_year + 1900,
                     p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec,
                     p.millis);
}

std::string file_stamp(std::chrono::system_clock::time_point when) {
  const UtcParts p = utc_parts(when);
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                     p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
}

std::string date_path(std::chrono::system_clock::time_point when) {
  const UtcParts p = utc_parts(when);
  return fmt::format("{:04}/{:02}/{:02}", p.tm.tm_year + 1900, p.tm.tm_mon + 1, p.tm.tm_mday);
}

std::string random_uuid() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uint64_t high = engine();
  std::uint64_t low = engine();
  // The version digit leads the third printed group, which is the low 16 bits of `high`; the
  // variant bits make the fourth group start with 8, 9, a or b.
  high = (high & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  low = (low & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;    // variant 10
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", high >> 32, (high >> 16) & 0xFFFF,
                     high & 0xFFFF, low >> 48, low & 0xFFFFFFFFFFFFULL);
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One left-over byte gives two characters and "==", two give three and "=". "M" (0x4D) splits
    // into 19 and 16, hence "TQ==".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single character left over from the groups of four holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int value = base64_value(c);
    if (value < 0) return std::nullopt;
    // The buffer is never cleared: old bits shift out at the top, and the mask below picks the
    // eight wanted. Bits left at the end are dropped.
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace dravnel::agent_sim
