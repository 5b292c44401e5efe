#pragma once
// The stored sign-in record: one keychain item holding compact JSON with the members in the
// declared order below; an absent optional member is left out, never written as null. The sign-in
// commands and the agent start read it through this one reader, so the agent never runs on a key
// taken from a record the commands would clear.
//
// Reading is strict: a JSON object whose three required members are present with their types;
// an optional member may be absent or null; members outside the list are ignored; a listed member
// written twice fails. Error texts name the problem and where it is (a member name, a line and
// column), never a value: the record holds the user's tokens and its errors reach the log.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::auth_record {

struct AuthTokenData {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // seconds since 1970
  std::optional<bool> credit_upgrade_confirmed;
  std::optional<bool> expert_feature_confirmed;
  std::optional<std::string> sdk_access_key;

  bool operator==(const AuthTokenData&) const = default;
};

Result<AuthTokenData> parse_auth_token_data(std::string_view text);

// The record with its members in declared order; also the answer of auth_restore_token.
OrderedJson auth_token_record(const AuthTokenData& token);
// The stored form: auth_token_record as compact JSON.
std::string serialize_auth_token_data(const AuthTokenData& token);

}  // namespace dravnel::auth_record
