/*
 * Turns the hot-swap settings from JSON text into a HotswapConfig and holds the rule for
 * acceptable URLs. The text is parsed strictly, then read field by field, with a reader function
 * for each policy and for the headers. Defaults are filled in after the whole record has been
 * read. The readers return detailed errors, which the entry point logs before answering with one
 * fixed message.
 */
#include "hotswap/config.h"

#include <array>

#include "utils/json.h"
#include "utils/log.h"

namespace dravnel::hotswap {
namespace {

constexpr std::string_view kLogTarget = "dravnel::hotswap";

// Exact, case-sensitive match against the table; the policy name serves the error text alone.
template <class E, std::size_t N>
Result<E> variant_named(std::string_view name, const std::array<std::pair<std::string_view, E>, N>& table,
                        std::string_view policy) {
  for (const auto& [text, value] : table)
    if (text == name) return value;
  return fail(fmt::format("unknown variant `{}` of {}", name, policy));
}

// A policy written as "name" or as {"name": <value>} with exactly one member. Returns the name and
// the member's value (null for the string form).
Result<std::pair<std::string, JsonNode>> policy_form(JsonNode node, std::string_view policy) {
  // Static because the returned node may refer to it after the call has ended.
  static const Json kNull;
  if (node->is_string()) return std::pair{node->get<std::string>(), JsonNode(kNull)};
  if (!node->is_object() || node->size() != 1)
    return fail(fmt::format("{} must be a string or an object with one member", policy));
  // A JSON object keeps one value per key, so {"a": null, "a": null} would pass the size test
  // above; the document is asked for repeats instead.
  if (node.document && node.document->duplicate_key(*node))
    return fail(fmt::format("{} holds a repeated member", policy));
  const auto member = node->begin();
  return std::pair{member.key(), node.child(member.value())};
}

// Reads a policy whose variants carry no value. "embedded_only" and {"embedded_only": null} mean
// the same, while {"embedded_only": 1} is refused. The value is tested before the name, so that is
// the error reported when both are wrong.
template <class E, std::size_t N>
Result<E> read_plain_policy(JsonNode node, std::string_view policy,
                            const std::array<std::pair<std::string_view, E>, N>& table) {
  auto [name, value] = TRY(policy_form(node, policy));
  if (!value->is_null()) return fail(fmt::format("variant `{}` of {} takes no value", name, policy));
  return variant_named(name, table, policy);
}

Result<RollbackPolicy> read_rollback_policy(JsonNode node) {
  static constexpr std::array<std::pair<std::string_view, RollbackPolicy>, 3> kTable{{
      {"latest_confirmed", RollbackPolicy::LatestConfirmed},
      {"immediate_previous_confirmed", RollbackPolicy::ImmediatePreviousConfirmed},
      {"embedded_only", RollbackPolicy::EmbeddedOnly},
  }};
  return read_plain_policy(node, "RollbackPolicy", kTable);
}

Result<BinaryCachePolicy> read_cache_policy(JsonNode node) {
  static constexpr std::array<std::pair<std::string_view, BinaryCachePolicy>, 3> kTable{{
      {"keep_compatible", BinaryCachePolicy::KeepCompatible},
      {"discard_on_upgrade", BinaryCachePolicy::DiscardOnUpgrade},
      {"never_discard", BinaryCachePolicy::NeverDiscard},
  }};
  return read_plain_policy(node, "BinaryCachePolicy", kTable);
}

// Does not use the table reader because one variant carries a value. {"grace_period":
// {"max_unconfirmed_launches": 3}} gives kind GracePeriod with a count of 3; "single_launch" gives
// the default-constructed policy.
Result<ConfirmationPolicy> read_confirmation_policy(JsonNode node) {
  auto [name, value] = TRY(policy_form(node, "ConfirmationPolicy"));
  if (name == "single_launch") {
    if (!value->is_null()) return fail("variant `single_launch` takes no value");
    return ConfirmationPolicy{};
  }
  if (name != "grace_period") return fail(fmt::format("unknown variant `{}` of ConfirmationPolicy", name));
  // Only the object form carries the field; the plain string "grace_period" is refused.
  if (!value->is_object()) return fail("variant `grace_period` needs {\"max_unconfirmed_launches\": n}");
  ConfirmationPolicy policy{.kind = ConfirmationPolicy::Kind::GracePeriod};
  // Writes the count straight into the policy; a failure here returns the error and drops the
  // half-filled policy.
  TRY(read_record(value, "grace_period", {field("max_unconfirmed_launches", policy.max_unconfirmed_launches)}));
  return policy;
}

// One bad entry refuses the whole set: {"A": "x", "B": 1} fails on B and no headers are returned.
// An empty object is accepted.
Result<HeaderMap> read_headers(JsonNode node) {
  if (!node->is_object()) return fail("headers must be an object of strings");
  if (node.document && node.document->duplicate_key(*node)) return fail("headers hold a repeated name");
  HeaderMap headers;
  for (const auto& [name, value] : node->items()) {
    if (!value.is_string()) return fail(fmt::format("header `{}` is not a string", name));
    headers[name] = value.get<std::string>();
  }
  return headers;
}

// May leave config partly filled when it fails, so the caller must use it on success only.
Status read_config(JsonNode node, HotswapConfig& config) {
  // These optionals keep "not given" apart from a given value until the defaults are applied.
  // Endpoint and channel need no such local, since they are optional in the config itself.
  std::optional<std::uint64_t> max_bundle_size;
  std::optional<bool> require_https;
  std::optional<BinaryCachePolicy> cache_policy;
  std::optional<ConfirmationPolicy> confirmation_policy;
  std::optional<RollbackPolicy> rollback_policy;
  std::optional<std::uint32_t> max_retained;
  std::optional<HeaderMap> headers;
  std::optional<std::uint32_t> max_retries;
  // The order of this list is part of the format: the array form matches values by position, so
  // moving an entry or inserting one would give existing arrays another meaning.
  TRY(read_record(node, "HotswapConfig",
                  {field("endpoint", config.endpoint),
                   field("pubkey", config.pubkey),
                   field("max_bundle_size", max_bundle_size),
                   field("require_https", require_https),
                   field("binary_cache_policy", cache_policy, read_cache_policy),
                   field("confirmation_policy", confirmation_policy, read_confirmation_policy),
                   field("rollback_policy", rollback_policy, read_rollback_policy),
                   field("max_retained_versions", max_retained),
                   field("headers", headers, read_headers),
                   field("channel", config.channel),
                   field("max_retries", max_retries)}));
  // The default replaces a missing value, not a zero: without max_retries the result is 3, with 0
  // it stays 0.
  config.max_bundle_size = max_bundle_size.value_or(kDefaultMaxBundleSize);
  // Leaving the setting out keeps the rule on.
  config.require_https = require_https.value_or(true);
  config.binary_cache_policy = cache_policy.value_or(BinaryCachePolicy::DiscardOnUpgrade);
  config.confirmation_policy = confirmation_policy.value_or(ConfirmationPolicy{});
  config.rollback_policy = rollback_policy.value_or(RollbackPolicy::LatestConfirmed);
  config.max_retained_versions = max_retained.value_or(kDefaultMaxRetainedVersions);
  config.headers = headers.value_or(HeaderMap{});
  config.max_retries = max_retries.value_or(kDefaultMaxRetries);
  return ok();
}

}  // namespace

HsResult<HotswapConfig> parse_hotswap_config(std::string_view json_text) {
  // Sends the precise reason to the log and gives the caller the fixed text with the file name,
  // whatever went wrong.
  auto refuse = [](const std::string& why) {
    log::warn(kLogTarget, "[hotswap] settings refused: {}", why);
    return hs_fail(ErrorKind::Config, std::string(kMissingOrInvalidConfig) + std::string(kConfigFileName));
  };
  auto document = StrictDocument::parse(json_text);
  if (!document) return refuse(document.error());
  // Refers into the document, which must therefore live until reading is done.
  const Json& root = document->root();
  // The required pubkey is the second field, so a shorter array cannot hold it.
  if (root.is_array() && root.size() < 2) return refuse("the array form needs at least two values");
  HotswapConfig config;
  // The document goes along with the root so that the readers can ask it about repeated keys.
  if (auto read = read_config(JsonNode(root, &*document), config); !read) return refuse(read.error());
  return config;
}

HsStatus check_secure_url(std::string_view url, bool require_https) {
  if (require_https && !url.starts_with("https://")) return hs_fail(ErrorKind::InsecureUrl, std::string(url));
  return {};
}

}  // namespace dravnel::hotswap
