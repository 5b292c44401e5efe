/*
 * Keeps the sign-in record in the secret store and exposes restore, store and clear as commands.
 * Restoring also cleans up: it deletes a record it cannot use, so the next start finds none.
 * Storing reads the old record first and fills the gaps in the new one from it. The command
 * handlers only convert arguments and answers around these functions, which take the store by
 * reference and can be called without the registry.
 */
#include "commands/auth/auth_commands.h"

#include <string>

#include "auth_record/keychain.h"
#include "utils/log.h"
#include "utils/text.h"

namespace dravnel::commands::auth {

using auth_record::AuthTokenData;
using auth_record::KeychainItem;
using auth_record::delete_keychain_secret;
using auth_record::parse_auth_token_data;
using auth_record::read_keychain_secret;
using auth_record::write_keychain_secret;

namespace {

constexpr std::string_view kLogTarget = "dravnel::commands::auth";

constexpr std::string_view kNoSecretStore = "No secret store is available";

}  // namespace

// True also for a record that restore_auth_token would delete, so a true answer does not promise a
// usable sign-in. Nothing is changed here.
Result<bool> has_stored_auth_token(platform::SecretStore& store) {
  auto text = TRY(read_keychain_secret(store, KeychainItem::Current));
  return text.has_value();
}

// A usable record returns at once. The legacy item is looked at only when the current one is
// missing or was just deleted as corrupted. A failed read or delete ends the call with that error
// instead of reporting no record.
Result<std::optional<AuthTokenData>> restore_auth_token(platform::SecretStore& store) {
  if (auto text = TRY(read_keychain_secret(store, KeychainItem::Current))) {
    auto token = parse_auth_token_data(*text);
    if (!token) {
      // The parser's texts name the fault and its place only, never the stored bytes.
      log::warn(kLogTarget, fmt::runtime(kCorruptedTokenClearing), token.error());
      TRY(delete_keychain_secret(store, KeychainItem::Current));
    } else if (!token->sdk_access_key) {
      // This branch returns before the legacy check, so a legacy item stays until a later restore
      // finds no current item.
      log::warn(kLogTarget, "{}", kTokenWithoutKeyClearing);
      TRY(delete_keychain_secret(store, KeychainItem::Current));
      return std::optional<AuthTokenData>{};
    } else {
      return std::optional<AuthTokenData>{std::move(*token)};
    }
  }
  // Only the presence of the legacy item matters; its text is dropped and the answer is still
  // none.
  if (TRY(read_keychain_secret(store, KeychainItem::Legacy))) {
    TRY(delete_keychain_secret(store, KeychainItem::Legacy));
  }
  return std::optional<AuthTokenData>{};
}

Status store_auth_token(platform::SecretStore& store, const AuthTokenData& given) {
  std::optional<AuthTokenData> stored;
  // A store that cannot be read fails the call before anything is written, so the old record's
  // optional values are not lost by overwriting it blindly.
  if (auto text = TRY(read_keychain_secret(store, KeychainItem::Current))) {
    if (auto parsed = parse_auth_token_data(*text)) stored = std::move(*parsed);
  }
  AuthTokenData merged;
  merged.access_token = given.access_token;
  merged.refresh_token = given.refresh_token;
  merged.expires_at = given.expires_at;
  if (given.sdk_access_key) {
    // A given " k1 " is stored as "k1". A given "   " trims to nothing, leaves the member unset
    // and so takes the stored key below.
    if (auto key = trim_unicode(*given.sdk_access_key); !key.empty()) merged.sdk_access_key = std::string(key);
  }
  if (!merged.sdk_access_key && stored) merged.sdk_access_key = stored->sdk_access_key;
  merged.credit_upgrade_confirmed = given.credit_upgrade_confirmed;
  // This tests whether a value is present, not whether it is true: a given false replaces a stored
  // true, and only an absent value takes the stored one.
  if (!merged.credit_upgrade_confirmed && stored) {
    merged.credit_upgrade_confirmed = stored->credit_upgrade_confirmed;
  }
  merged.expert_feature_confirmed = given.expert_feature_confirmed;
  if (!merged.expert_feature_confirmed && stored) {
    merged.expert_feature_confirmed = stored->expert_feature_confirmed;
  }
  return write_keychain_secret(store, KeychainItem::Current,
                               auth_record::serialize_auth_token_data(merged));
}

Status clear_auth_token(platform::SecretStore& store) {
  TRY(delete_keychain_secret(store, KeychainItem::Current));
  return delete_keychain_secret(store, KeychainItem::Legacy);
}

Status register_auth_commands(CommandRegistry& registry,
                              std::shared_ptr<platform::SecretStore> store) {
  // Wraps a body so that each handler shares ownership of the store and the body gets a plain
  // reference. A null store does not stop registration; the command fails with kNoSecretStore when
  // it is called.
  auto with_store = [store](auto body) {
    return [store, body](const CommandRequest& request) -> CommandResult {
      if (!store) return fail(std::string(kNoSecretStore));
      return body(request, *store);
    };
  };
  TRY(registry.add(std::string(kAuthClearToken), RunMode::Inline,
                   with_store([](const CommandRequest&, platform::SecretStore& secrets) -> CommandResult {
                     TRY(clear_auth_token(secrets));
                     return OrderedJson(nullptr);
                   })));
  TRY(registry.add(std::string(kAuthRestoreToken), RunMode::Inline,
                   with_store([](const CommandRequest&, platform::SecretStore& secrets) -> CommandResult {
                     auto token = TRY(restore_auth_token(secrets));
                     // No record is a normal answer, sent as null rather than as an error.
                     if (!token) return OrderedJson(nullptr);
                     return auth_record::auth_token_record(*token);
                   })));
  return registry.add(
      std::string(kAuthStoreToken), RunMode::Inline,
      with_store([](const CommandRequest& request, platform::SecretStore& secrets) -> CommandResult {
        Args args(request);
        // All arguments are read before the keychain is touched, so a missing or mistyped one
        // leaves the stored record as it was.
        AuthTokenData given;
        given.access_token = TRY(args.get<std::string>("accessToken"));
        given.refresh_token = TRY(args.get<std::string>("refreshToken"));
        given.expires_at = TRY(args.get<std::int64_t>("expiresAt"));
        given.credit_upgrade_confirmed = TRY(args.get<std::optional<bool>>("creditUpgradeConfirmed"));
        given.expert_feature_confirmed = TRY(args.get<std::optional<bool>>("expertFeatureConfirmed"));
        given.sdk_access_key = TRY(args.get<std::optional<std::string>>("sdkAccessKey"));
        TRY(store_auth_token(secrets, given));
        return OrderedJson(nullptr);
      }));
}

}  // namespace dravnel::commands::auth
