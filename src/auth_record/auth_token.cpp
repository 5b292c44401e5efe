#include "auth_record/auth_token.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace dravnel::auth_record {
namespace {

constexpr std::string_view kAccessToken = "access_token";
constexpr std::string_view kRefreshToken = "refresh_token";
constexpr std::string_view kExpiresAt = "expires_at";
constexpr std::string_view kCreditUpgradeConfirmed = "credit_upgrade_confirmed";
constexpr std::string_view kExpertFeatureConfirmed = "expert_feature_confirmed";
constexpr std::string_view kSdkAccessKey = "sdk_access_key";

// The JSON kind of a value, never the value itself.
std::string_view kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::array: return "sequence";
    default: return "map";
  }
}

std::string wrong_type(std::string_view member, const Json& found, std::string_view expected) {
  return fmt::format("invalid type for `{}`: {}, expected {}", member, kind_of(found), expected);
}

const Json* member(const Json& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

Result<std::string> required_text(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (!value) return fail(fmt::format("missing field `{}`", name));
  if (!value->is_string()) return fail(wrong_type(name, *value, "a string"));
  return value->get<std::string>();
}

Result<std::int64_t> required_i64(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (!value) return fail(fmt::format("missing field `{}`", name));
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    if (value->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return value->get<std::int64_t>();
    }
    return fail(fmt::format("invalid value for `{}`: integer out of range, expected i64", name));
  }
  return fail(wrong_type(name, *value, "i64"));
}

Result<std::optional<bool>> optional_bool(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (!value || value->is_null()) return std::optional<bool>{};
  if (!value->is_boolean()) return fail(wrong_type(name, *value, "a boolean"));
  return std::optional<bool>{value->get<bool>()};
}

Result<std::optional<std::string>> optional_text(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return fail(wrong_type(name, *value, "a string"));
  return std::optional<std::string>{value->get<std::string>()};
}

constexpr std::string_view kMembers[] = {kAccessToken, kRefreshToken, kExpiresAt,
                                         kCreditUpgradeConfirmed, kExpertFeatureConfirmed,
                                         kSdkAccessKey};

}  // namespace

Result<AuthTokenData> parse_auth_token_data(std::string_view text) {
  auto document = TRY(StrictDocument::parse(text));
  const Json& root = document.root();
  if (!root.is_object()) {
    return fail(fmt::format("invalid type: {}, expected struct AuthTokenData", kind_of(root)));
  }
  const auto order = document.member_order(root);
  for (std::string_view name : kMembers) {
    auto count = std::count_if(order.begin(), order.end(),
                               [name](const auto* entry) { return entry->first == name; });
    if (count > 1) return fail(fmt::format("duplicate field `{}`", name));
  }
  AuthTokenData token;
  token.access_token = TRY(required_text(root, kAccessToken));
  token.refresh_token = TRY(required_text(root, kRefreshToken));
  token.expires_at = TRY(required_i64(root, kExpiresAt));
  token.credit_upgrade_confirmed = TRY(optional_bool(root, kCreditUpgradeConfirmed));
  token.expert_feature_confirmed = TRY(optional_bool(root, kExpertFeatureConfirmed));
  token.sdk_access_key = TRY(optional_text(root, kSdkAccessKey));
  return token;
}

OrderedJson auth_token_record(const AuthTokenData& token) {
  OrderedJson record = OrderedJson::object();
  record[std::string(kAccessToken)] = token.access_token;
  record[std::string(kRefreshToken)] = token.refresh_token;
  record[std::string(kExpiresAt)] = token.expires_at;
  if (token.credit_upgrade_confirmed) {
    record[std::string(kCreditUpgradeConfirmed)] = *token.credit_upgrade_confirmed;
  }
  if (token.expert_feature_confirmed) {
    record[std::string(kExpertFeatureConfirmed)] = *token.expert_feature_confirmed;
  }
  if (token.sdk_access_key) record[std::string(kSdkAccessKey)] = *token.sdk_access_key;
  return record;
}

std::string serialize_auth_token_data(const AuthTokenData& token) {
  return dump_compact(auth_token_record(token));
}

}  // namespace dravnel::auth_record
