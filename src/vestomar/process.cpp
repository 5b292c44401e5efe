/*
 * Builds the agent's environment, starts the agent as a child process and turns its three standard
 * streams into a running client. The executable is located and verified before the secret store is
 * read, and the child starts only once the access key is in hand. The key and the caller's
 * variables form one override list, laid over a copy of this process's own variables. Every failed
 * step returns early, and no state is kept here between calls.
 */
#include "vestomar/process.h"

#include <unistd.h>

#include <set>

#include <fmt/format.h>

#include "auth_record/auth_token.h"
#include "runtime/child_process.h"
#include "utils/log.h"
#include "utils/unique_fd.h"
#include "vestomar_binary/locate.h"

extern char** environ;

namespace dravnel::vestomar {
namespace {

constexpr std::string_view kLogTarget = "dravnel::vestomar::process";

EnvironmentList process_environment() {
  EnvironmentList list;
  // `environ` itself can be null, for instance after clearenv(); the list is then empty.
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c". Entries such as
    // "A" or "=b" have no usable name and are skipped.
    std::size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    list.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return list;
}

}  // namespace

Result<std::string> read_sdk_access_key(platform::SecretStore& secrets) {
  auto text = auth_record::read_keychain_secret(secrets, auth_record::KeychainItem::Current);
  if (!text) return fail(fmt::format("secret store error: {}", text.error()));
  // Two layers: the outer result fails when the store gives an error, the inner one is empty when
  // there is no record.
  if (!*text) return fail("no sign-in record stored");
  // The reader's errors name a fault and its place, never a value of the record.
  auto record = auth_record::parse_auth_token_data(**text);
  if (!record) return fail(fmt::format("the sign-in record does not parse: {}", record.error()));
  if (!record->sdk_access_key) return fail("the sign-in record has no sdk_access_key");
  if (record->sdk_access_key->empty()) return fail("the sign-in record's sdk_access_key is empty");
  return std::move(*record->sdk_access_key);
}

EnvironmentList agent_environment(const EnvironmentList& inherited, const EnvironmentList& overrides) {
  // The views point into `overrides`, which outlives the set. With PATH and HOME inherited and
  // PATH overridden, the result is HOME, then the new PATH. A name repeated within `overrides` is
  // not merged.
  std::set<std::string_view> replaced;
  for (const auto& [name, value] : overrides) replaced.insert(name);
  EnvironmentList env;
  for (const auto& entry : inherited) {
    if (!replaced.contains(entry.first)) env.push_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

Result<std::shared_ptr<VestomarClient>> spawn_app_server(const EnvironmentList& env,
                                                         platform::SecretStore& secrets,
                                                         const SpawnSettings& settings) {
  auto located = settings.executable ? vestomar_binary::locate_bundled_binary(settings.executable)
                                     : vestomar_binary::locate_bundled_binary();
  auto path = TRY(std::move(located));
  TRY(vestomar_binary::verify_bundled_binary(path, settings.verify));

  log::info(kLogTarget, "[vestomar-process] spawn:start binary_path={} env_count={}", path.string(),
            env.size());
  auto key = read_sdk_access_key(secrets);
  if (!key) {
    log::error(kLogTarget,
               "[vestomar-process] spawn:missing-sdk-access-key no key in secret store (login "
               "should have stored one); Dravnel cannot run without it");
    log::warn(kLogTarget, "[vestomar-process] spawn:missing-sdk-access-key cause={}", key.error());
    // Every cause, a store error included, reaches the caller as this one text; only the log tells
    // them apart.
    return fail(std::string(kSessionExpired));
  }

  EnvironmentList overrides{{std::string(kAccessKeyVariable), std::move(*key)}};
  overrides.insert(overrides.end(), env.begin(), env.end());
  runtime::SpawnOptions options;
  options.program = path;
  options.args = {std::string(kAppServerArg)};
  options.env = agent_environment(process_environment(), overrides);
  auto child = runtime::ChildProcess::spawn(options);
  if (!child) {
    std::string message = fmt::format(kSpawnFailed, child.error());
    log::error(kLogTarget, "[vestomar-process] spawn:failed {}", message);
    return fail(message);
  }
  log::info(kLogTarget, "[vestomar-process] spawn:done");

  ClientPipes pipes;
  pipes.stdout_fd = (*child)->take_stdout();
  pipes.stderr_fd = (*child)->take_stderr();
  pipes.stdin_fd = (*child)->take_stdin();
  // The first missing stream, in this order, gives the message: without stdout and stdin it is
  // kNoStdout. An empty view means all three are there.
  std::string_view missing = pipes.stdout_fd < 0 ? kNoStdout
                             : pipes.stderr_fd < 0 ? kNoStderr
                             : pipes.stdin_fd < 0  ? kNoStdin
                                                   : std::string_view();
  if (!missing.empty()) {
    for (int fd : {pipes.stdout_fd, pipes.stderr_fd, pipes.stdin_fd}) close_fd(fd);
    return fail(std::string(missing));  // the child handle goes here: killed and reaped
  }
  return VestomarClient::start(pipes, std::move(*child));
}

}  // namespace dravnel::vestomar
