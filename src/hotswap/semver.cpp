/*
 * Parses strict version text into a SemVer and ranks two of them. parse_semver cuts the text from
 * the right, first build metadata, then pre-release, and what is left must be three dotted
 * numbers. The first fault found ends the parse with its message. The comparison relies on what
 * the parser has enforced, above all that numeric pre-release identifiers have no leading zeros.
 */
#include "hotswap/semver.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace dravnel::hotswap {
namespace {

// Empty text does not count as digits, so callers may look at the first character after a true
// result.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// `what` only names the part in error messages. "0" is accepted, "01" is not.
Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (part.empty()) return fail(fmt::format("empty {} number", what));
  if (!is_digits(part)) return fail(fmt::format("invalid {} number `{}`", what, part));
  if (part.size() > 1 && part[0] == '0')
    return fail(fmt::format("invalid leading zero in {} number `{}`", what, part));
  std::uint64_t value = 0;
  // The text is all digits by now, so this fails only on overflow: 18446744073709551615 is the
  // largest value accepted.
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size())
    return fail(fmt::format("{} number `{}` is too large", what, part));
  return value;
}

// `numeric_rules` turns on the leading-zero check, which applies to pre-releases but not to build
// metadata: "1.0.0-01" fails while "1.0.0+01" parses.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool numeric_rules,
                                                   std::string_view what) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    const auto id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A trailing dot leaves one last empty piece, so "rc." is refused here just like "rc..1" or a
    // bare "-" after the numbers.
    if (id.empty()) return fail(fmt::format("empty identifier in {}", what));
    if (!std::all_of(id.begin(), id.end(), is_identifier_char))
      return fail(fmt::format("invalid character in {} identifier `{}`", what, id));
    if (numeric_rules && is_digits(id) && id.size() > 1 && id[0] == '0')
      return fail(fmt::format("invalid leading zero in {} identifier `{}`", what, id));
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    // Comparing lengths and then text avoids converting to an integer, so identifiers too large
    // for 64 bits still rank correctly. "11" beats "2" by length, "12" beats "11" by text.
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a.compare(b) <=> 0;
  }
  if (an) return std::strong_ordering::less;
  if (bn) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (pre.empty() || other.pre.empty()) return pre.empty() <=> other.pre.empty();
  // Only the shared positions are compared. If they all match, the longer list wins below, so
  // "alpha.1" ranks above "alpha".
  for (std::size_t i = 0; i < std::min(pre.size(), other.pre.size()); ++i) {
    if (auto c = compare_identifier(pre[i], other.pre[i]); c != 0) return c;
  }
  return pre.size() <=> other.pre.size();
}

Result<SemVer> parse_semver(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  SemVer version;
  std::string_view rest = text;
  // Build metadata must be cut off first because it may contain "-": in "1.0.0+a-b" a search for
  // the dash would otherwise find a pre-release "b".
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = TRY(parse_identifiers(rest.substr(plus + 1), false, "build metadata"));
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre = TRY(parse_identifiers(rest.substr(dash + 1), true, "pre-release"));
    rest = rest.substr(0, dash);
  }
  const auto d1 = rest.find('.');
  // Without a first dot, `d1 + 1` would wrap to 0 and restart the search, so the missing position
  // is passed on instead.
  const auto d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
  if (d1 == std::string_view::npos || d2 == std::string_view::npos ||
      rest.find('.', d2 + 1) != std::string_view::npos)
    return fail(fmt::format("`{}` is not of the form major.minor.patch", text));
  version.major = TRY(parse_number(rest.substr(0, d1), "major"));
  version.minor = TRY(parse_number(rest.substr(d1 + 1, d2 - d1 - 1), "minor"));
  version.patch = TRY(parse_number(rest.substr(d2 + 1), "patch"));
  return version;
}

}  // namespace dravnel::hotswap
