#pragma once
// The sign-in record commands of the page and the shell's question whether one is stored.
//   auth_restore_token  -> the record, or null; clears a record that cannot be used
//   auth_store_token    -> null; merges the given values over the stored record
//   auth_clear_token    -> null; deletes the current item, then the legacy one
// All three run inline; the keychain calls are short and blocking.
#include <memory>
#include <optional>
#include <string_view>

#include "auth_record/auth_token.h"
#include "commands/registry.h"
#include "platform/secret_store.h"
#include "utils/result.h"

namespace dravnel::commands::auth {

inline constexpr std::string_view kAuthClearToken = "auth_clear_token";
inline constexpr std::string_view kAuthRestoreToken = "auth_restore_token";
inline constexpr std::string_view kAuthStoreToken = "auth_store_token";

inline constexpr std::string_view kCorruptedTokenClearing = "Corrupted auth token, clearing: {}";
inline constexpr std::string_view kTokenWithoutKeyClearing =
    "Stored auth token has no sdk_access_key, clearing to force re-login";

// Whether the current item holds a text (it is not parsed). The shell's hook for the size of the
// first window.
Result<bool> has_stored_auth_token(platform::SecretStore& store);

// The usable stored record, or none after clearing what was unusable (a record that does not
// parse or has no sdk_access_key is deleted, and so is the legacy item).
Result<std::optional<auth_record::AuthTokenData>> restore_auth_token(platform::SecretStore& store);

// Read, merge, write. The three required values are always `given`'s; each optional member is
// `given`'s when present, else the stored record's. A given sdk_access_key is trimmed, and a blank
// one keeps the stored key. A stored text that does not parse counts as no record.
Status store_auth_token(platform::SecretStore& store, const auth_record::AuthTokenData& given);

// Deletes the current item, then the legacy item; the first failure stops.
Status clear_auth_token(platform::SecretStore& store);

Status register_auth_commands(CommandRegistry& registry,
                              std::shared_ptr<platform::SecretStore> store);

}  // namespace dravnel::commands::auth
