/*
 * Converts between milliseconds since 1970 and RFC 3339 text. Both directions go through a day
 * count: formatting splits the instant into days and a rest within the day, and parsing validates
 * each field from left to right before combining them. The two calendar helpers are inverses of
 * each other and count years from March, which puts the leap day at the end of a year.
 */
#include "conversations/rfc3339.h"

#include <fmt/format.h>

#include "utils/text.h"

namespace dravnel::conversations {
namespace {

constexpr std::int64_t kMillisPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February belong to the previous March-based year. Thus 1970-01-01 has y = 1969,
  // era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Rounds down for negative years too: -1 gives era -1, where plain division would give 0 and
  // make yoe negative.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * n + 2) / 5 is the number of days before the n-th month after March: 0 for March, 31 for
  // April, 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days so that dividing by 365 gives the year. The last term matters on the
  // final day of an era: 146096 - 100 + 4 - 1 = 145999 gives 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table; the parser checks the month before it calls this.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` digits at `at`.
std::optional<unsigned> digits(std::string_view text, std::size_t& at, std::size_t count) {
  // `at` moves only when all digits were read, so a failed read leaves the position unchanged.
  if (at + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  at += count;
  return value;
}

bool expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

std::string format_rfc3339_millis(std::int64_t unix_millis) {
  std::int64_t days = unix_millis / kMillisPerDay;
  std::int64_t rest = unix_millis % kMillisPerDay;
  // C++ division truncates toward zero, so an instant before 1970 leaves a negative rest. For -1
  // the day becomes -1 and the rest 86'399'999, giving 1969-12-31T23:59:59.999Z.
  if (rest < 0) {
    rest += kMillisPerDay;
    --days;
  }
  const Civil date = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month, date.day,
                     rest / 3'600'000, rest / 60'000 % 60, rest / 1000 % 60, rest % 1000);
}

std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text) {
  text = trim_unicode(text);
  std::size_t at = 0;
  const auto year = digits(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  const auto month = digits(text, at, 2);
  if (!month || *month < 1 || *month > 12 || !expect(text, at, '-')) return std::nullopt;
  const auto day = digits(text, at, 2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' ')) return std::nullopt;
  ++at;
  const auto hour = digits(text, at, 2);
  if (!hour || *hour > 23 || !expect(text, at, ':')) return std::nullopt;
  const auto minute = digits(text, at, 2);
  if (!minute || *minute > 59 || !expect(text, at, ':')) return std::nullopt;
  const auto second = digits(text, at, 2);
  if (!second || *second > 60) return std::nullopt;  // 60: a leap second
  std::int64_t millis = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Only the first three digits count, but the rest are still consumed: ".123456" gives 123. A
      // shorter fraction is scaled up below: ".5" goes 5, 50, 500.
      if (at - first < 3) millis = millis * 10 + (text[at] - '0');
      ++at;
    }
    if (at == first) return std::nullopt;
    for (std::size_t n = at - first; n < 3; ++n) millis *= 10;
  }
  std::int64_t offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const bool negative = text[at] == '-';
    ++at;
    const auto off_hour = digits(text, at, 2);
    if (!off_hour || *off_hour > 23 || !expect(text, at, ':')) return std::nullopt;
    const auto off_minute = digits(text, at, 2);
    if (!off_minute || *off_minute > 59) return std::nullopt;
    offset_minutes = (negative ? -1 : 1) * static_cast<std::int64_t>(*off_hour * 60 + *off_minute);
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 10:00+01:30 is 08:30Z. A second of 60 simply runs over
  // into the next minute.
  const std::int64_t seconds = days_from_civil(*year, *month, *day) * 86'400 +
                               static_cast<std::int64_t>(*hour) * 3600 + *minute * 60 + *second -
                               offset_minutes * 60;
  // The fraction is added forward before 1970 as well: 23:59:59.999 on 1969-12-31 is -1 * 1000 +
  // 999 = -1.
  return seconds * 1000 + millis;
}

}  // namespace dravnel::conversations
