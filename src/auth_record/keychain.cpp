/*
 * Maps each KeychainItem to its account name under one shared service name and passes reads,
 * writes and deletes to the SecretStore the caller supplies. Only a read looks at the data,
 * checking it before it is used as text.
 */
#include "auth_record/keychain.h"

#include <fmt/format.h>

#include "utils/text.h"

namespace dravnel::auth_record {

std::string_view keychain_account(KeychainItem item) {
  return item == KeychainItem::Current ? kCurrentAccount : kLegacyAccount;
}

Result<std::optional<std::string>> read_keychain_secret(platform::SecretStore& store,
                                                        KeychainItem item) {
  auto data = TRY(store.read(kSecretService, keychain_account(item)));
  // A failed store read has already returned through TRY, so none here means the store answered
  // and had nothing to give.
  if (!data || data->empty()) return std::optional<std::string>{};
  if (!is_valid_utf8(*data)) return fail(fmt::format(kDecodeSecretFailed, kInvalidUtf8Data));
  return data;
}

Status write_keychain_secret(platform::SecretStore& store, KeychainItem item,
                             std::string_view data) {
  return store.write(kSecretService, keychain_account(item), data);
}

Status delete_keychain_secret(platform::SecretStore& store, KeychainItem item) {
  return store.remove(kSecretService, keychain_account(item));
}

}  // namespace dravnel::auth_record
