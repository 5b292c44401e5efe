#pragma once
// Starting the agent: locate and verify the executable, read the user's agent access key, start
// "<exe> app-server" with its three standard streams piped, and hand back a running client.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth_record/keychain.h"
#include "platform/secret_store.h"
#include "utils/result.h"
#include "vestomar/client.h"
#include "vestomar_binary/verify.h"

namespace dravnel::vestomar {

inline constexpr std::string_view kAppServerArg = "app-server";
inline constexpr std::string_view kAccessKeyVariable = "VESTOMAR_SDK_ACCESS_KEY";
// The keychain item of the stored sign-in record, whose `sdk_access_key` the agent runs with.
inline constexpr std::string_view kAuthSecretService = auth_record::kSecretService;
inline constexpr std::string_view kAuthSecretAccount = auth_record::kCurrentAccount;

inline constexpr std::string_view kSessionExpired = "会话已过期，请重新登录";
inline constexpr std::string_view kSpawnFailed = "Failed to spawn vestomar app-server: {}";
inline constexpr std::string_view kNoStdout = "No stdout from vestomar process";
inline constexpr std::string_view kNoStderr = "No stderr from vestomar process";
inline constexpr std::string_view kNoStdin = "No stdin to vestomar process";

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

struct SpawnSettings {
  // The running program's path; nullopt: /proc/self/exe.
  std::optional<std::filesystem::path> executable;
  vestomar_binary::VerifySettings verify;
};

// The `sdk_access_key` of the stored sign-in record, read with the sign-in commands' strict reader:
// a record they would clear (one that does not parse) gives no key, and neither does an empty key.
// The error names why there is none (never the record's content); callers show the user the
// session-expired text instead.
Result<std::string> read_sdk_access_key(platform::SecretStore& secrets);

// The child's environment: the application's own, with `overrides` replacing variables of the same
// name and appended in their order.
EnvironmentList agent_environment(const EnvironmentList& inherited, const EnvironmentList& overrides);

// `env`: the variables the agent start adds after the access key (TARVINOSH, VESTOMAR_HOME,
// PATH), in order. Leaves no process behind when it fails.
Result<std::shared_ptr<VestomarClient>> spawn_app_server(const EnvironmentList& env,
                                                         platform::SecretStore& secrets,
                                                         const SpawnSettings& settings = {});

}  // namespace dravnel::vestomar
