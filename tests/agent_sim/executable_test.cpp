// The built "vestomar" stand-in, spawned as the host spawns the agent.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "puppet.h"
#include "runtime/child_process.h"
#include "sim_options.h"
#include "support/temp_dir.h"
#include "utils/json.h"

namespace dravnel::agent_sim {
namespace {

using namespace std::chrono_literals;
using dravnel::testing::TempDir;
using dravnel::testing::read_file;
using Env = std::vector<std::pair<std::string, std::string>>;

// What one child left behind. Both texts may be cut short if the time limit ran out, and status
// has to be checked before it is read, as the tests do.
struct ChildRun {
  std::string out;
  std::string err;
  std::optional<runtime::ExitStatus> status;
};

// Reads both pipes to their end (or the time limit) and reaps the child.
ChildRun finish(runtime::ChildProcess& child, std::chrono::milliseconds limit = 10s) {
  ChildRun run;
  // One deadline covers the whole loop, so a child that keeps trickling output cannot stretch the
  // limit with each read.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<pollfd> fds = {{child.stdout_fd(), POLLIN, 0}, {child.stderr_fd(), POLLIN, 0}};
  // Same order as fds, so index i pairs a pipe with the string it fills.
  std::string* sinks[] = {&run.out, &run.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The check on left comes first because poll takes a negative timeout as "wait forever". A
    // result of 0 (time up) or below (error) ends the loop with whatever was read so far.
    if (left.count() <= 0 || ::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Any event counts, not just POLLIN: a closed pipe may report POLLHUP alone, and the read
      // that follows then returns 0 and retires it.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
      if (got <= 0) {
        // poll ignores negative descriptors, so the finished pipe drops out while the other is
        // still drained. The loop ends once both are -1.
        fds[i].fd = -1;
      } else {
        sinks[i]->append(chunk, static_cast<std::size_t>(got));
      }
    }
  }
  // Reaping gets two seconds of its own, even when the reading used up the whole limit.
  run.status = child.wait(std::chrono::steady_clock::now() + 2s);
  return run;
}

// Starts the built agent with the given switches plus a fixed PATH. A failed start is recorded as
// a test failure and gives nullptr, so each caller asserts on the pointer before using it.
std::unique_ptr<runtime::ChildProcess> spawn(std::vector<std::string> args, Env env) {
  runtime::SpawnOptions options;
  options.program = VESTOMAR_SIM_EXECUTABLE;
  options.args = std::move(args);
  env.emplace_back("PATH", "/usr/bin:/bin");
  options.env = std::move(env);
  auto child = runtime::ChildProcess::spawn(options);
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error());
  return child ? std::move(*child) : nullptr;
}

// Each row runs a fresh process, so no switch carries over to the next. The malformed row expects
// empty standard output: the bad value must be refused before the version line is printed.
TEST(StandInExecutable, VersionSwitches) {
  const struct {
    const char* behaviour;
    Env env;
    std::string out;
    std::string err;
    int code;
  } cases[] = {
      {"the default version line", {}, "vestomar-cli 0.8.12\n", "", 0},
      {"another version text", {{"VESTOMAR_SIM_VERSION", "vestomar 0.9.0"}}, "vestomar 0.9.0\n", "", 0},
      {"a failing status with standard error",
       {{"VESTOMAR_SIM_VERSION_EXIT", "3"}, {"VESTOMAR_SIM_VERSION_STDERR", "boom"}},
       "vestomar-cli 0.8.12\n", "boom", 3},
      {"a malformed switch is refused with its name", {{"VESTOMAR_SIM_VERSION_EXIT", "x"}}, "",
       "vestomar: VESTOMAR_SIM_VERSION_EXIT must be an integer, got \"x\"\n", kExitUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    auto child = spawn({"--version"}, c.env);
    ASSERT_TRUE(child);
    const ChildRun run = finish(*child);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    // Checks both that the child was reaped and that its status carries an exit code, since the
    // next line dereferences it.
    ASSERT_TRUE(run.status && run.status->code);
    EXPECT_EQ(*run.status->code, c.code);
  }
}

// 300000 bytes exceed the usual 64 KiB pipe buffer on Linux, so the child blocks on standard error
// until someone reads it. The test passes because finish drains both pipes together; reading one
// to its end first could deadlock.
TEST(StandInExecutable, VersionFloodLargerThanAPipe) {
  auto child = spawn({"--version"}, {{"VESTOMAR_SIM_VERSION_FLOOD", "300000"}});
  ASSERT_TRUE(child);
  const ChildRun run = finish(*child);
  EXPECT_EQ(run.err.size(), 300000u);
  EXPECT_EQ(run.out, "vestomar-cli 0.8.12\n");
}

// A whole session over the pipes: two requests in, two replies in the same order, a clean exit,
// then a look at the trace the agent wrote.
TEST(StandInExecutable, AppServerSessionAndTrace) {
  TempDir home;
  const auto trace = home / "trace.jsonl";
  auto child = spawn({"app-server"}, {{"VESTOMAR_SDK_ACCESS_KEY", "secret-key-123"},
                                      {"TARVINOSH", "1"},
                                      {"VESTOMAR_HOME", home.path().string()},
                                      {"DRAVNEL_TEST_MARKER", "inherited"},
                                      {"VESTOMAR_SIM_TRACE", trace.string()}});
  ASSERT_TRUE(child);
  const std::string requests =
      R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"dravnel","title":"Dravnel","version":"0.11.1"}}})"
      "\n"
      R"({"id":2,"method":"getUserAgent"})"
      "\n";
  ASSERT_EQ(::write(child->stdin_fd(), requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
  // End of input is the one signal to stop that this test gives the agent, and finish needs the
  // agent to end so that its pipes close.
  child->close_stdin();
  const ChildRun run = finish(*child);
  // The j delimiter is needed because the text itself contains a parenthesis followed by a quote,
  // which would end a plain raw string.
  EXPECT_EQ(run.out, std::string(R"j({"id":1,"result":{"userAgent":"vestomar-cli/0.8.12 (Dravnel stand-in)"}})j") +
                         "\n" + R"j({"id":2,"result":{"userAgent":"vestomar-cli/0.8.12 (Dravnel stand-in)"}})j" + "\n");
  ASSERT_TRUE(run.status && run.status->success());

  const std::string traced = read_file(trace);
  EXPECT_EQ(traced.find("secret-key-123"), std::string::npos) << "the access key must not be written";
  // The first line alone is parsed, as the trace holds one JSON record per line and the hello
  // record leads.
  const Json hello = *parse_json(traced.substr(0, traced.find('\n')));
  EXPECT_EQ(hello["hello"]["argv"], (Json{VESTOMAR_SIM_EXECUTABLE, "app-server"}));
  // The trace gives the length in place of the value: the key passed above has 14 characters.
  EXPECT_EQ(hello["hello"]["env"]["VESTOMAR_SDK_ACCESS_KEY"], "<set, 14 bytes>");
  EXPECT_EQ(hello["hello"]["env"]["VESTOMAR_HOME"], home.path().string());
  EXPECT_EQ(hello["hello"]["env"]["DRAVNEL_TEST_MARKER"], "inherited");
}

TEST(StandInExecutable, PuppetModeHandsOverStdout) {
  TempDir dir;
  // The socket has to be listening before the child starts, because the child is handed its path
  // and connects to it.
  auto controller = PuppetController::listen(dir / "control.sock");
  ASSERT_TRUE(controller) << controller.error();
  auto child = spawn({"app-server"}, {{"VESTOMAR_SIM_PUPPET", (dir / "control.sock").string()},
                                      {"VESTOMAR_HOME", dir.path().string()}});
  ASSERT_TRUE(child);
  const auto hello = (*controller)->hello(5s);
  ASSERT_TRUE(hello) << hello.error();
  // Matching process ids prove that the connection came from the child spawned here.
  EXPECT_EQ((*hello)["pid"], child->pid());

  const std::string line = R"({"id":1,"method":"initialize"})" "\n";
  ASSERT_EQ(::write(child->stdin_fd(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  const auto request = (*controller)->expect_request("initialize", 5s);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ((*request)["id"], 1);

  // Any bytes, invalid UTF-8 included, reach the host exactly.
  ASSERT_TRUE((*controller)->stdout_bytes("{\"id\":1,\"result\":{}}\r\n\xFF\n"));
  ASSERT_TRUE((*controller)->stderr_text("noise\n"));
  // Exit goes last, after both outputs were ordered. Bytes already in the pipes outlive the
  // process, so finish can still collect them.
  ASSERT_TRUE((*controller)->exit(7));
  const ChildRun run = finish(*child);
  EXPECT_EQ(run.out, "{\"id\":1,\"result\":{}}\r\n\xFF\n");
  EXPECT_EQ(run.err, "noise\n");
  ASSERT_TRUE(run.status && run.status->code);
  EXPECT_EQ(*run.status->code, 7);
}

}  // namespace
}  // namespace dravnel::agent_sim
