#pragma once
// The two keychain items of the sign-in record, on the desktop's SecretStore. The legacy item of
// an older token format is never read for its content, only deleted.
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_store.h"
#include "utils/result.h"

namespace dravnel::auth_record {

inline constexpr std::string_view kSecretService = "cc.quorridane.dravnel.secret";
inline constexpr std::string_view kCurrentAccount = "auth.token";
inline constexpr std::string_view kLegacyAccount = "auth.access_token";

inline constexpr std::string_view kDecodeSecretFailed = "Failed to decode secret as UTF-8: {}";
inline constexpr std::string_view kInvalidUtf8Data = "invalid utf-8 sequence";

enum class KeychainItem { Current, Legacy };

std::string_view keychain_account(KeychainItem item);

// None when the item is missing or holds no data; data that is not UTF-8 fails with
// kDecodeSecretFailed.
Result<std::optional<std::string>> read_keychain_secret(platform::SecretStore& store,
                                                        KeychainItem item);
// Adds the item or replaces its data.
Status write_keychain_secret(platform::SecretStore& store, KeychainItem item,
                             std::string_view data);
// A missing item counts as deleted.
Status delete_keychain_secret(platform::SecretStore& store, KeychainItem item);

}  // namespace dravnel::auth_record
