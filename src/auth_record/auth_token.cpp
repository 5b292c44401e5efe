#include "auth_record/auth_token.h"

namespace dravnel::auth_record {
namespace {

constexpr std::string_view kAccessToken = "access_token";
constexpr std::string_view kRefreshToken = "refresh_token";
constexpr std::string_view kExpiresAt = "expires_at";
constexpr std::string_view kCreditUpgradeConfirmed = "credit_upgrade_confirmed";
constexpr std::string_view kExpertFeatureConfirmed = "expert_feature_confirmed";
constexpr std::string_view kSdkAccessKey = "sdk_access_key";

// The record holds secrets: errors name a wrong value's kind, never the value, with the member
// in front ("invalid type for `expires_at`: string, expected i64"). A member written twice fails
// before anything is read, and only an object is a record.
constexpr RecordOptions kSecretRecord{RecordOptions::Place::Before,
                                      RecordOptions::Repeats::ListedFirst, true};

}  // namespace

Result<AuthTokenData> parse_auth_token_data(std::string_view text) {
  auto document = TRY(StrictDocument::parse(text));
  AuthTokenData token;
  TRY(read_record(JsonNode(document.root(), &document), "struct AuthTokenData",
                  {field(kAccessToken, token.access_token), field(kRefreshToken, token.refresh_token),
                   field(kExpiresAt, token.expires_at),
                   field(kCreditUpgradeConfirmed, token.credit_upgrade_confirmed),
                   field(kExpertFeatureConfirmed, token.expert_feature_confirmed),
                   field(kSdkAccessKey, token.sdk_access_key)},
                  kSecretRecord));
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
