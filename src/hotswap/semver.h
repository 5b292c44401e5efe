#pragma once
// Semantic Versioning 2.0.0, strict: "MAJOR.MINOR.PATCH[-pre.release][+build]" with no leading
// "v", no blanks and no leading zeros in numeric parts. Precedence is SemVer's: numbers compare
// numerically, a pre-release ranks below its release, numeric pre-release identifiers compare as
// numbers ("beta.11" > "beta.2") and below alphanumeric ones; build metadata never takes part
// ("0.11.1+build5" equals "0.11.1").
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace dravnel::hotswap {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // identifiers
  std::vector<std::string> build;  // identifiers, kept but not compared

  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

// The parse error describes the fault ("unexpected character 'v' at position 0", "empty string").
Result<SemVer> parse_semver(std::string_view text);

}  // namespace dravnel::hotswap
