// The sign-in record kept by a real Secret Service: the test runs itself again inside a private
// session bus with a freshly unlocked gnome-keyring-daemon whose keyrings live in a temporary home.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "commands/auth/auth_commands.h"
#include "auth_record/keychain.h"
#include "platform/linux/libsecret_store.h"
#include "runtime/child_process.h"
#include "support/temp_dir.h"

namespace dravnel::commands::auth {
namespace {

using namespace ::dravnel::auth_record;

// Its presence sends the inner run into run_inside_session and keeps it from starting yet another
// session.
constexpr const char* kInsideSession = "DRAVNEL_KEYRING_SESSION";
// Must stay equal to the exit code written out in the script below, or a daemon that does not
// start would be reported as a failure instead of a skip.
constexpr int kDaemonDidNotStart = 77;

// Starts the keyring in the session, then runs this same test inside it.
constexpr std::string_view kSessionScript =
    "printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
    "|| exit 77\n"
    "exec \"$0\" --gtest_filter=SecretService.StoreRestoreClear\n";

void run_inside_session() {
  platform::LibsecretStore store;
  ASSERT_EQ(has_stored_auth_token(store), false);

  ASSERT_TRUE(write_keychain_secret(store, KeychainItem::Legacy, "legacy-token"));
  AuthTokenData token{"access", "refresh", 1900000000, true, std::nullopt, "sk-key"};
  auto stored = store_auth_token(store, token);
  ASSERT_TRUE(stored) << stored.error();
  // Reads through the store itself, past the auth functions, so the bytes really kept by the
  // service are compared.
  auto bytes = store.read(kSecretService, kCurrentAccount);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, serialize_auth_token_data(token));

  auto restored = restore_auth_token(store);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, token);
  EXPECT_EQ(has_stored_auth_token(store), true);

  ASSERT_TRUE(clear_auth_token(store));
  EXPECT_EQ(has_stored_auth_token(store), false);
  // The read succeeds and finds nothing. The legacy item written above survived the restore,
  // because the record was usable then, and it is clear that removes it.
  EXPECT_EQ(*store.read(kSecretService, kLegacyAccount), std::nullopt);
  auto after = restore_auth_token(store);
  ASSERT_TRUE(after) << after.error();
  EXPECT_FALSE(*after);
}

TEST(SecretService, StoreRestoreClear) {
  if (std::getenv(kInsideSession)) return run_inside_session();

  testing::TempDir dir;
  std::filesystem::create_directories(dir / "home");
  std::filesystem::create_directories(dir / "run");
  // The XDG rules ask for a runtime directory that only its owner can access.
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
  runtime::SpawnOptions options;
  options.program = "timeout";
  // timeout ends the run after 120 seconds if a daemon hangs. With sh -c the argument after the
  // script becomes $0, so the exec in the script starts this same test binary, whose path comes
  // from /proc/self/exe.
  options.args = {"120", "dbus-run-session", "--", "sh", "-c", std::string(kSessionScript),
                  std::filesystem::read_symlink("/proc/self/exe").string()};
  std::vector<std::pair<std::string, std::string>> env;
  // Only these two are copied from the caller. The home and XDG directories set below point into
  // the temporary directory, so the keyrings are created there.
  for (const char* name : {"PATH", "LANG"}) {
    if (const char* value = std::getenv(name)) env.emplace_back(name, value);
  }
  env.emplace_back("HOME", (dir / "home").string());
  env.emplace_back("XDG_DATA_HOME", (dir / "home" / "data").string());
  env.emplace_back("XDG_RUNTIME_DIR", (dir / "run").string());
  env.emplace_back(kInsideSession, "1");
  options.env = env;
  options.pipe_stdin = false;
  options.pipe_stderr = false;
  auto child = runtime::ChildProcess::spawn(options);
  if (!child) GTEST_SKIP() << "cannot start a private session bus: " << child.error();

  std::string output;
  char chunk[4096];
  // The pipe is drained before wait, because a child blocked on a full pipe would never exit. The
  // loop ends at 0 for end of file and also at a negative count.
  for (ssize_t n; (n = ::read((*child)->stdout_fd(), chunk, sizeof chunk)) > 0;) {
    output.append(chunk, static_cast<std::size_t>(n));
  }
  auto status = (*child)->wait();
  ASSERT_TRUE(status && status->code) << output;
  // timeout answers 127 when it cannot find dbus-run-session. A missing keyring daemon arrives as
  // 77 through the script.
  if (*status->code == kDaemonDidNotStart || *status->code == 127) {
    GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session could not start (exit "
                 << *status->code << ")";
  }
  EXPECT_EQ(*status->code, 0) << output;
  // An exit code of 0 can also mean that the filter matched no test, so the summary has to show
  // that one ran. This catches a renamed test whose filter in the script was left behind.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// No keyring in the session: every call fails and says so plainly (there is no other place the
// record could go).
TEST(SecretService, WithoutAServiceEveryCallFailsWithAClearText) {
  if (std::getenv(kInsideSession)) GTEST_SKIP() << "runs outside the private session only";
  testing::TempDir dir;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  // The constant is a format text. Cutting it at the first placeholder leaves the fixed opening
  // that each error must start with.
  const std::string unavailable(
      platform::kSecretServiceUnavailable.substr(0, platform::kSecretServiceUnavailable.find("{}")));
  // Created after the bus address was pointed at a socket that does not exist in the fresh
  // directory.
  platform::LibsecretStore store;
  // The calls run while this array is being filled. Reading yields a value as well, so the lambda
  // drops it and passes on only the failure, which gives all three the same type.
  const std::pair<const char*, Status> calls[] = {
      {"read", [&]() -> Status {
         TRY(store.read(kSecretService, kCurrentAccount));
         return ok();
       }()},
      {"write", store.write(kSecretService, kCurrentAccount, "x")},
      {"delete", store.remove(kSecretService, kCurrentAccount)},
  };
  for (const auto& [name, result] : calls) {
    ASSERT_FALSE(result) << name;
    EXPECT_TRUE(result.error().starts_with(unavailable)) << name << ": " << result.error();
  }
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace dravnel::commands::auth
