#pragma once
// The "hotswap" settings of the deployment configuration, the three policies and the secure-URL
// rule. Written either as an object keyed by field name or as an array of 2 to 11 values in field
// order; every field except `pubkey` may be null or absent and then takes its default.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "hotswap/error.h"

namespace dravnel::hotswap {

enum class RollbackPolicy { LatestConfirmed, ImmediatePreviousConfirmed, EmbeddedOnly };
enum class BinaryCachePolicy { KeepCompatible, DiscardOnUpgrade, NeverDiscard };

struct ConfirmationPolicy {
  enum class Kind { SingleLaunch, GracePeriod };
  Kind kind = Kind::SingleLaunch;
  std::uint32_t max_unconfirmed_launches = 0;  // GracePeriod only
  bool operator==(const ConfirmationPolicy&) const = default;
};

using HeaderMap = std::map<std::string, std::string>;

inline constexpr std::uint64_t kDefaultMaxBundleSize = 536'870'912;  // 512 MiB
inline constexpr std::uint32_t kDefaultMaxRetainedVersions = 2;
inline constexpr std::uint32_t kDefaultMaxRetries = 3;

struct HotswapConfig {
  std::optional<std::string> endpoint;  // checked by hotswap_init: required
  std::string pubkey;
  std::uint64_t max_bundle_size = kDefaultMaxBundleSize;
  bool require_https = true;  // only an explicit false turns the rule off
  BinaryCachePolicy binary_cache_policy = BinaryCachePolicy::DiscardOnUpgrade;
  ConfirmationPolicy confirmation_policy;
  RollbackPolicy rollback_policy = RollbackPolicy::LatestConfirmed;
  std::uint32_t max_retained_versions = kDefaultMaxRetainedVersions;
  HeaderMap headers;
  std::optional<std::string> channel;
  std::uint32_t max_retries = kDefaultMaxRetries;
};

// Parses the settings value (JSON text). Any failure (missing pubkey, wrong type, a repeated key,
// an unknown policy name, a number out of range, an array too short or too long) gives
// Config "missing or invalid 'plugins.hotswap' in app-config.json"; the parser's own explanation
// is logged, not returned. A missing endpoint is not refused here.
HsResult<HotswapConfig> parse_hotswap_config(std::string_view json_text);

// Unless `require_https` is false, `url` must begin with the exact bytes "https://"; otherwise
// InsecureUrl carrying the whole URL.
HsStatus check_secure_url(std::string_view url, bool require_https);

}  // namespace dravnel::hotswap
