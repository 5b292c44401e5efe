/*
 * Starts a shell script as the agent through spawn_app_server and checks each stage: finding the
 * binary beside the application, checking its version, fetching the access key from the secret
 * store, building the environment, and closing. The script records its arguments, environment and
 * pid in files under VESTOMAR_HOME, which the tests read back once it has answered a request.
 * Failures are told apart by their error text and by the absence of those files. The last test
 * checks the merging of environments without any process.
 */
#include "vestomar/process.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/memory/memory_secret_store.h"
#include "support/temp_dir.h"
#include "utils/log.h"
#include "utils/log_memory.h"
#include "vestomar_binary/locate.h"

namespace dravnel::vestomar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in agent: answers --version, writes its argv and its environment (in the order the
// kernel received it) under $VESTOMAR_HOME, leaves a grandchild holding its output, and answers
// every request line with {"ok":true}.
constexpr std::string_view kFakeAgent = R"(#!/bin/sh
if [ "$1" = "--version" ]; then echo "vestomar-cli 0.8.12"; exit 0; fi
mkdir -p "$VESTOMAR_HOME"
{ echo "argc=$#"; for a in "$@"; do echo "arg=$a"; done; } > "$VESTOMAR_HOME/argv"
tr '\0' '\n' < /proc/$$/environ > "$VESTOMAR_HOME/environ"
echo $$ > "$VESTOMAR_HOME/pid"
echo "agent ready" >&2
sleep 300 &
while read -r line; do
  id=$(printf '%s' "$line" | sed -n 's/^{"id":\([0-9]*\).*/\1/p')
  echo "{\"id\":$id,\"result\":{\"ok\":true}}"
done
)";

// Gives each test its own temporary directory with a runnable agent script, an empty secret store
// and settings that point at that directory. A test has to store a record itself before a spawn
// can succeed.
class SpawnAppServer : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::ignore_sigpipe();
    auto script = root.write("bin/vestomar", kFakeAgent);
    ::chmod(script.c_str(), 0755);
    // No file is created under this name; it only tells the lookup which directory to search for
    // the agent.
    settings.executable = root / "bin/dravnel";
    settings.verify.poll_interval = 10ms;
    // The script calls mkdir, tr, sed and sleep by bare name, so PATH must cover the system
    // directories.
    env = {{"TARVINOSH", "1"}, {"VESTOMAR_HOME", (root / "home").string()}, {"PATH", "/usr/bin:/bin"}};
  }
  void store_record(std::string_view record) {
    secrets.put(std::string(kAuthSecretService), std::string(kAuthSecretAccount), std::string(record));
  }
  // A file that does not exist gives an empty list, as the first getline on the unopened stream
  // fails.
  std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  testing::TempDir root;
  platform::MemorySecretStore secrets;
  SpawnSettings settings;
  EnvironmentList env;
};

TEST_F(SpawnAppServer, StartsTheAgentWithItsArgumentAndEnvironment) {
  store_record(R"({"access_token":"a","refresh_token":"r","expires_at":1,"sdk_access_key":"sk-1"})");
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink, log::Level::Debug);
  auto client = spawn_app_server(env, secrets, settings);
  ASSERT_TRUE(client) << client.error();
  // The script writes its files before it reads its first request, so once this answer has arrived
  // they can be read without waiting.
  EXPECT_EQ((*client)->request("initialize", Json::object()), Result<Json>(Json{{"ok", true}}));

  EXPECT_EQ(lines_of(root / "home/argv"), (std::vector<std::string>{"argc=1", "arg=app-server"}));
  auto environ_lines = lines_of(root / "home/environ");
  // Keeps end() - 4 below within the vector.
  ASSERT_GE(environ_lines.size(), 4u);
  std::vector<std::string> last_four(environ_lines.end() - 4, environ_lines.end());
  // The access key comes first, followed by the entries of env in the order given, all after the
  // inherited variables.
  EXPECT_EQ(last_four, (std::vector<std::string>{"VESTOMAR_SDK_ACCESS_KEY=sk-1", "TARVINOSH=1",
                                                 "VESTOMAR_HOME=" + (root / "home").string(),
                                                 "PATH=/usr/bin:/bin"}));
  // The application's own PATH must be replaced, not passed along beside the new one.
  EXPECT_EQ(std::count_if(environ_lines.begin(), environ_lines.end(),
                          [](const std::string& l) { return l.starts_with("PATH="); }),
            1);
  // Tested only where HOME is set. It is not among the overrides, so it can only have come from
  // this process.
  if (const char* home = std::getenv("HOME")) {
    EXPECT_NE(std::find(environ_lines.begin(), environ_lines.end(), std::string("HOME=") + home),
              environ_lines.end())
        << "the application's own environment is inherited";
  }

  int pid = 0;
  std::ifstream(root / "home/pid") >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_EQ((*client)->pid(), pid);
  // The script's sleep 300 keeps the output pipes open after the agent dies, so a close that
  // waited for end of file would take minutes.
  auto started = std::chrono::steady_clock::now();
  (*client)->close();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Signal 0 delivers nothing and only asks whether the process exists. A killed but unreaped
  // child would still be found, so ESRCH shows both steps were done.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "the agent is killed and reaped by close";
  log::set_sink(nullptr);

  std::string bin = fs::canonical(root / "bin/vestomar").string();
  // The path is logged in canonical form, and the count covers the three entries of env without
  // the added key.
  EXPECT_TRUE(sink->contains("[vestomar-process] spawn:start binary_path=" + bin + " env_count=3"));
  EXPECT_TRUE(sink->contains("[vestomar-process] spawn:done"));
  EXPECT_TRUE(sink->contains("[vestomar-process] close:start"));
  EXPECT_TRUE(sink->contains("[vestomar-process] close:done"));
  EXPECT_TRUE(sink->contains("[vestomar] SEND {\"id\":1,\"method\":\"initialize\",\"params\":{}}"));
  EXPECT_TRUE(sink->contains("[vestomar] RECV {\"id\":1,\"result\":{\"ok\":true}}"));
}

// Whatever keeps the key from being read, the caller sees the same kSessionExpired; the differing
// causes must not lead to different errors.
TEST_F(SpawnAppServer, NoAccessKeyNoAgent) {
  const struct {
    const char* name;
    std::optional<std::string> record;
    std::optional<std::string> store_error;
  } cases[] = {
      {"store_failure", std::nullopt, "No such interface on the bus"},
      {"no_record", std::nullopt, std::nullopt},
      {"record_does_not_parse", "{not json", std::nullopt},
      {"no_key_member", R"({"access_token":"a","refresh_token":"r","expires_at":1})", std::nullopt},
      {"empty_key", R"({"access_token":"a","refresh_token":"r","expires_at":1,"sdk_access_key":""})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh store for each row, so that no record from an earlier one remains.
    platform::MemorySecretStore store;
    if (c.record) store.put(std::string(kAuthSecretService), std::string(kAuthSecretAccount), *c.record);
    store.fail_reads(c.store_error);
    auto sink = std::make_shared<log::MemorySink>();
    log::set_sink(sink);
    auto client = spawn_app_server(env, store, settings);
    log::set_sink(nullptr);
    ASSERT_FALSE(client) << c.name;
    EXPECT_EQ(client.error(), kSessionExpired) << c.name;
    // The script exits before writing argv when asked for its version, so this holds even if the
    // version check has run.
    EXPECT_FALSE(fs::exists(root / "home/argv")) << c.name << ": no agent may start";
    EXPECT_TRUE(sink->contains(
        "[vestomar-process] spawn:missing-sdk-access-key no key in secret store (login should have "
        "stored one); Dravnel cannot run without it"))
        << c.name;
    if (c.record) {
      EXPECT_FALSE(sink->contains(*c.record)) << "the record never reaches the log";
    }
  }
}

TEST_F(SpawnAppServer, LocateAndVerifyFailuresComeFirst) {
  // A key is present, so neither failure below can be due to a missing one.
  store_record(R"({"sdk_access_key":"sk"})");
  settings.executable = root / "elsewhere/dravnel";
  auto missing = spawn_app_server(env, secrets, settings);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), fmt::format(vestomar_binary::kBinaryNotFound,
                                        vestomar_binary::bundled_binary_target_name()));

  // Prints 1.0.0 whatever its arguments are. It is made executable so that the version is what
  // fails, not the start.
  auto wrong = root.write("other/vestomar", "#!/bin/sh\necho vestomar 1.0.0\n");
  ::chmod(wrong.c_str(), 0755);
  settings.executable = root / "other/dravnel";
  auto mismatch = spawn_app_server(env, secrets, settings);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(),
            fmt::format(vestomar_binary::kVerifyFailed, fs::canonical(wrong).string(),
                        fmt::format(vestomar_binary::kVersionMismatch, "1.0.0",
                                    vestomar_binary::kExpectedVersion)));
}

// The inherited PATH is removed from its place rather than overwritten there: A, PATH, B with K
// and PATH on top gives A, B, K, PATH.
TEST(AgentEnvironment, OverridesReplaceAndComeLastInOrder) {
  EnvironmentList inherited{{"A", "1"}, {"PATH", "/old"}, {"B", "2"}};
  EnvironmentList overrides{{"K", "k"}, {"PATH", "/new"}};
  EXPECT_EQ(agent_environment(inherited, overrides),
            (EnvironmentList{{"A", "1"}, {"B", "2"}, {"K", "k"}, {"PATH", "/new"}}));
}

}  // namespace
}  // namespace dravnel::vestomar
