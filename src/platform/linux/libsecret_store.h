#pragma once
// The SecretStore on the desktop's Secret Service (GNOME Keyring, KWallet and others) through
// libsecret: one item per (service, account), kept in the default collection, which the desktop
// unlocks at login. There is no fallback: without a Secret Service every call fails with
// kSecretServiceUnavailable, and nothing is ever written to a plain file.
//
// Calls block; run them off the GTK main thread (a locked collection may show an unlock prompt).
#include <string_view>

#include "platform/secret_store.h"

namespace dravnel::platform {

inline constexpr std::string_view kSecretServiceUnavailable =
    "No Secret Service is available to keep the sign-in record; start the desktop keyring "
    "(for example GNOME Keyring) and try again: {}";
inline constexpr std::string_view kSecretServiceFailed = "Secret service {} failed: {}";

class LibsecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override;
  Status write(std::string_view service, std::string_view account,
               std::string_view data) override;
  Status remove(std::string_view service, std::string_view account) override;
};

}  // namespace dravnel::platform
