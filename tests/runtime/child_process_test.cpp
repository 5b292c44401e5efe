/*
 * Runs ChildProcess against real programs such as sh, env, cat and yes, and checks what reaches
 * the child, what comes back through its pipes and how its end is reported. Most tests spawn
 * through start() or shell(), read the raw descriptors with read_all() or read_exactly(), then
 * wait for the exit status. Where a test must act on a child in a known state, it first reads a
 * readiness line from it. The fixture ignores SIGPIPE for the test process, so a write to a dead
 * child comes back as an error instead of ending the run.
 */
#include "runtime/child_process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace dravnel::runtime {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNoSuchFile = "No such file or directory (os error 2)";
constexpr std::string_view kInvalidArgument = "Invalid argument (os error 22)";

// Counted from the moment of the call, so every use gets a fresh ten seconds.
auto far() { return std::chrono::steady_clock::now() + 10s; }

class ChildProcessTest : public ::testing::Test {
 protected:
  // Runs once, before the fixture's first test; a signal's disposition belongs to the whole
  // process, so it also holds for the tests after it.
  static void SetUpTestSuite() { ignore_sigpipe(); }
};

// A failed spawn is recorded here but gives back null, since gtest's ASSERT macros cannot be used
// in a function that returns a value. Callers must check the pointer before using it.
std::unique_ptr<ChildProcess> start(SpawnOptions options) {
  auto child = ChildProcess::spawn(options);
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error());
  return child ? std::move(*child) : nullptr;
}

std::unique_ptr<ChildProcess> shell(const std::string& script) {
  return start(SpawnOptions{.program = "/bin/sh", .args = {"-c", script}});
}

// Reads until end of file, giving up after a few seconds so a leaked pipe end fails the test
// instead of hanging it.
std::string read_all(int fd) {
  std::string out;
  char buffer[65536];
  auto until = far();
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // Short slices let the loop look at the deadline again; a timeout and a failed poll both just
    // go round once more.
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of file. Other read errors also stop here and hand back what has arrived so far.
    if (n <= 0) return out;
    out.append(buffer, std::size_t(n));
  }
  ADD_FAILURE() << "no end of file on the child's output";
  return out;
}

// Reads the first `n` bytes the child writes (a readiness line).
std::string read_exactly(int fd, std::size_t n) {
  // Sized up front so read() can write straight into it, and cut down to `got` at the end. On a
  // timeout, an error or an early end of file the caller gets a shorter string, which then fails
  // its comparison.
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) break;
    ssize_t r = ::read(fd, out.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += std::size_t(r);
  }
  out.resize(got);
  return out;
}

// A pipe may take only part of the data, so the part already written is dropped from the view and
// the rest is tried again. False means a write failed before everything was out.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(std::size_t(n));
  }
  return true;
}

bool reaped(pid_t pid) {
  siginfo_t info{};
  // ECHILD says the pid is no longer a child of this process, while a running child or a zombie
  // makes waitid succeed. The call collects a zombie it finds, so only the first answer for a pid
  // means anything.
  return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG) == -1 && errno == ECHILD;
}

TEST_F(ChildProcessTest, EnvironmentIsExactlyTheGivenListInItsOrder) {
  auto child = start(SpawnOptions{
      .program = "/usr/bin/env",
      .env = std::vector<std::pair<std::string, std::string>>{
          {"ZULU", "1"}, {"ALPHA", "two words"}, {"MIDDLE", "a=b"}, {"EMPTY", ""}}});
  ASSERT_TRUE(child);
  // env prints its variables in the order it received them. Only the first '=' of a line separates
  // name and value, so "a=b" must come through whole.
  EXPECT_EQ(read_all(child->stdout_fd()), "ZULU=1\nALPHA=two words\nMIDDLE=a=b\nEMPTY=\n");
  EXPECT_TRUE(child->wait()->success());
}

TEST_F(ChildProcessTest, WithoutAListTheParentEnvironmentIsInherited) {
  ::setenv("DRAVNEL_INHERIT_MARK", "from-parent", 1);
  auto child = start(SpawnOptions{.program = "env"});  // found through PATH
  ASSERT_TRUE(child);
  EXPECT_NE(read_all(child->stdout_fd()).find("DRAVNEL_INHERIT_MARK=from-parent\n"),
            std::string::npos);
  ::unsetenv("DRAVNEL_INHERIT_MARK");
}

TEST_F(ChildProcessTest, ArgumentsAndWorkingDirectoryReachTheChild) {
  testing::TempDir dir;
  // After `-c script`, sh takes the next argument as $0, so "sh" is not printed. printf repeats
  // its format for the remaining three, giving "a b|", "|" and "*|"; the lone "*" would turn into
  // file names if it were expanded on the way.
  auto child = start(SpawnOptions{.program = "/bin/sh",
                                  .args = {"-c", "pwd; printf '%s|' \"$@\"", "sh", "a b", "", "*"},
                                  .cwd = dir.path()});
  ASSERT_TRUE(child);
  // The temporary directory may be reached through a symbolic link, while pwd can print the
  // resolved path.
  auto expected = std::filesystem::canonical(dir.path()).string() + "\na b||*|";
  EXPECT_EQ(read_all(child->stdout_fd()), expected);
}

TEST_F(ChildProcessTest, ExitStatusTellsCodeAndSignalApart) {
  struct Case {
    const char* script;
    std::optional<int> code;
    std::optional<int> signal;
  };
  const Case cases[] = {
      {"exit 0", 0, std::nullopt},
      {"exit 3", 3, std::nullopt},
      {"kill -TERM $$", std::nullopt, SIGTERM},
      {"kill -KILL $$", std::nullopt, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = shell(c.script);
    ASSERT_TRUE(child);
    auto status = child->wait(far());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, c.code);
    EXPECT_EQ(status->signal, c.signal);
    // An empty optional never equals 0, so the signal rows expect success() to be false.
    EXPECT_EQ(status->success(), c.code == 0);
    // Asking again gives the same answer without touching the (reaped) pid.
    auto again = child->try_wait();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, c.code);
  }
}

TEST_F(ChildProcessTest, SpawnFailuresReadAsOperatingSystemErrors) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    SpawnOptions options;
    std::string_view error;
  };
  // Each row must fail in spawn() itself, not later as an exit status. The explicit length 3 keeps
  // the NUL and the "b" after it, which a plain literal would lose. A name "A=B" with value "c"
  // would reach the child as A with value "B=c".
  const Case cases[] = {
      {"missing absolute program", {.program = dir / "vestomar"}, kNoSuchFile},
      {"missing program in PATH", {.program = "dravnel-no-such-program"}, kNoSuchFile},
      {"missing working directory", {.program = "/bin/true", .cwd = dir / "gone"}, kNoSuchFile},
      {"NUL inside an argument", {.program = "/bin/echo", .args = {std::string("a\0b", 3)}},
       kInvalidArgument},
      {"environment name with '='",
       {.program = "/bin/true", .env = std::vector<std::pair<std::string, std::string>>{{"A=B", "c"}}},
       kInvalidArgument},
      {"empty program", {.program = ""}, kInvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = ChildProcess::spawn(c.options);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), c.error);
  }
}

TEST_F(ChildProcessTest, RunningChildPollsAsRunningUntilKilled) {
  // exec replaces the shell, so the child's pid is that of sleep itself.
  auto child = shell("exec sleep 100");
  ASSERT_TRUE(child);
  EXPECT_EQ(child->try_wait(), std::nullopt);
  // A wait that runs into its deadline gives no status and leaves the child running, so the kill
  // below still has something to end.
  EXPECT_EQ(child->wait(std::chrono::steady_clock::now() + 20ms), std::nullopt);
  child->kill();
  auto status = child->wait(far());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  child->kill();  // after the reap: no effect
}

TEST_F(ChildProcessTest, KillReachesGrandchildrenInTheGroup) {
  // The grandchildren hold the stdout pipe; end of file arrives only once they are dead too.
  auto child = shell("sleep 100 & sleep 100 & echo ready; wait");
  ASSERT_TRUE(child);
  // The shell prints this after starting both sleeps, so the kill cannot come before the
  // grandchildren exist.
  ASSERT_EQ(read_exactly(child->stdout_fd(), 6), "ready\n");
  child->kill();
  EXPECT_EQ(read_all(child->stdout_fd()), "");
  EXPECT_EQ(child->wait(far())->signal, SIGKILL);
}

TEST_F(ChildProcessTest, DestructionKillsAndReapsLeavingNoZombie) {
  // Covers a child that ends on its own, one still running, and one with a grandchild that also
  // holds the pipe.
  for (const char* script : {"echo ready", "echo ready; exec sleep 100", "sleep 100 & echo ready; wait"}) {
    SCOPED_TRACE(script);
    auto child = shell(script);
    ASSERT_TRUE(child);
    pid_t pid = child->pid();
    // Taking the descriptor keeps it open past the child's destruction, so end of file can be
    // checked afterwards; the test then has to close it.
    int out = child->take_stdout();
    ASSERT_EQ(read_exactly(out, 6), "ready\n");
    child.reset();
    EXPECT_TRUE(reaped(pid));
    EXPECT_EQ(read_all(out), "");  // every process that held the pipe is gone
    ::close(out);
  }
}

TEST_F(ChildProcessTest, LargeOutputWhileWritingStdinDoesNotDeadlock) {
  auto child = start(SpawnOptions{.program = "/bin/cat"});
  ASSERT_TRUE(child);
  std::string input;
  for (int i = 0; input.size() < 4 * 1024 * 1024; ++i) input += "line " + std::to_string(i) + "\n";
  // Four megabytes are far more than a pipe holds. If one thread wrote everything before reading,
  // cat would block on its full output, stop reading, and the write would never finish.
  std::thread writer([&] {
    EXPECT_TRUE(write_all(child->stdin_fd(), input));
    // cat ends only at end of file on its input; without this the reader below would run into its
    // deadline.
    child->close_stdin();
  });
  std::string output = read_all(child->stdout_fd());
  writer.join();
  EXPECT_EQ(output.size(), input.size());
  // Compared as a bool, so a mismatch does not print both multi-megabyte strings.
  EXPECT_TRUE(output == input);
  EXPECT_TRUE(child->wait(far())->success());
}

TEST_F(ChildProcessTest, PipesAreNotInheritedByOtherChildren) {
  // If `cat`'s stdin write end leaked into the second child, cat would never see end of file.
  auto cat = start(SpawnOptions{.program = "/bin/cat"});
  auto bystander = shell("exec sleep 100");
  ASSERT_TRUE(cat && bystander);
  cat->close_stdin();
  EXPECT_EQ(read_all(cat->stdout_fd()), "");
  auto status = cat->wait(far());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

TEST_F(ChildProcessTest, ChildGetsDefaultSigpipeAndParentSurvivesWritingToADeadChild) {
  // `yes` writing into a closed pipe dies of SIGPIPE, although the parent ignores that signal.
  auto yes = start(SpawnOptions{.program = "/usr/bin/yes"});
  ASSERT_TRUE(yes);
  ::close(yes->take_stdout());
  // An ignored signal stays ignored across exec, so the child has to be given the default back.
  // Otherwise yes would see a write error and leave with an exit code instead of a signal.
  EXPECT_EQ(yes->wait(far())->signal, SIGPIPE);

  auto gone = shell("exit 0");
  ASSERT_TRUE(gone);
  // Once the child is gone no reader is left on its stdin, so the write below is certain to fail.
  gone->wait(far());
  errno = 0;
  EXPECT_EQ(::write(gone->stdin_fd(), "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
}

void on_sigpipe(int) {}

// A parent that forgot to ignore SIGPIPE would die on its first write to a dead child's stdin.
TEST(ChildProcessSigpipe, SpawnIgnoresSigpipeUnlessTheApplicationHandlesIt) {
  struct Case {
    const char* name;
    void (*before)(int);
    void (*after)(int);
  };
  const Case cases[] = {
      {"default becomes ignored", SIG_DFL, SIG_IGN},
      {"ignored stays ignored", SIG_IGN, SIG_IGN},
      {"own handler is kept", on_sigpipe, on_sigpipe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::signal(SIGPIPE, c.before);
    auto child = ChildProcess::spawn(SpawnOptions{.program = "/bin/true"});
    ASSERT_TRUE(child.has_value());
    // Passing no new action makes sigaction only report the current one.
    struct sigaction now {};
    ::sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, c.after);
  }
  // The last case leaves its own handler installed; this puts back the state the other tests run
  // under.
  ignore_sigpipe();
}

TEST_F(ChildProcessTest, ConcurrentKillPollAndWaitAgreeOnOneStatus) {
  for (int round = 0; round < 20; ++round) {
    auto child = shell("exec sleep 100");
    ASSERT_TRUE(child);
    // Each is written by one thread and read only after the joins, so they need no lock.
    std::optional<ExitStatus> waited, polled;
    std::thread waiter([&] { waited = child->wait(); });
    std::thread poller([&] {
      while (!(polled = child->try_wait())) std::this_thread::yield();
    });
    // The second kill may land before or after one of the other threads has reaped the child;
    // neither order may change the status.
    std::thread killer([&] {
      child->kill();
      child->kill();
    });
    killer.join();
    waiter.join();
    poller.join();
    ASSERT_TRUE(waited && polled);
    EXPECT_EQ(waited->signal, SIGKILL);
    EXPECT_EQ(polled->signal, SIGKILL);
  }
}

TEST_F(ChildProcessTest, UnpipedStreamsHaveNoDescriptors) {
  auto child = start(SpawnOptions{
      .program = "/bin/true", .pipe_stdin = false, .pipe_stdout = false, .pipe_stderr = false});
  ASSERT_TRUE(child);
  // -1 stands for a stream that was not piped.
  EXPECT_EQ(child->stdin_fd(), -1);
  EXPECT_EQ(child->stdout_fd(), -1);
  EXPECT_EQ(child->stderr_fd(), -1);
  EXPECT_TRUE(child->wait(far())->success());
}

}  // namespace
}  // namespace dravnel::runtime
