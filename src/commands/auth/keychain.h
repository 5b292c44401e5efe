#pragma once
// The two keychain items of the sign-in record, on the desktop's SecretStore. The legacy item of
// an older token format is never read for its content, only deleted.
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_store.h"
#include "utils/result.h"
#include "vestomar/process.h"

namespace dravnel::commands::auth {

inline constexpr std::string_view kSecretService = ::dravnel::vestomar::kAuthSecretService;
inline constexpr std::string_view kCurrentAccount = ::dravnel::vestomar::kAuthSecretAccount;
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

}  // namespace dravnel::commands::auth
