#pragma once
// A child process with piped standard streams. Pipes are created O_CLOEXEC; the child runs in a
// process group of its own so that kill() reaches everything it started; the destructor kills
// the group and reaps the child, so no child outlives its handle and none is left a zombie.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/result.h"

namespace dravnel::runtime {

struct SpawnOptions {
  std::filesystem::path program;               // absolute, or looked up in the parent's PATH when no slash
  std::vector<std::string> args;               // argv[1..]
  // The child's whole environment, in this order. nullopt: inherit the parent's.
  std::optional<std::vector<std::pair<std::string, std::string>>> env;
  std::optional<std::filesystem::path> cwd;
  bool pipe_stdin = true;
  bool pipe_stdout = true;
  bool pipe_stderr = true;
};

struct ExitStatus {
  std::optional<int> code;    // exit code when the child exited
  std::optional<int> signal;  // signal number when it was killed by a signal
  bool success() const { return code && *code == 0; }
};

class ChildProcess {
 public:
  // Errors read "<description> (os error N)" (for example an executable that does not exist).
  // Text holding a NUL byte, or an environment name that is empty or holds '=', is refused with
  // EINVAL's text before anything starts. Spawning also ignores SIGPIPE for the process when it
  // still has the default action, so a child that dies cannot take the parent with it
  // through a write to its stdin; the child itself starts with SIGPIPE at its default.
  static Result<std::unique_ptr<ChildProcess>> spawn(const SpawnOptions& options);
  ~ChildProcess();  // kill() + wait()
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const;
  // Pipe ends owned by this object (-1 when not piped). take_* hands ownership to the caller.
  int stdin_fd() const;
  int stdout_fd() const;
  int stderr_fd() const;
  int take_stdin();
  int take_stdout();
  int take_stderr();
  void close_stdin();

  // Non-blocking: the exit status once the child has ended (it is reaped then), else nullopt.
  std::optional<ExitStatus> try_wait();
  // Blocks until the child ends (reaping it); with a deadline, nullopt when it is still running.
  std::optional<ExitStatus> wait(
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // SIGKILL to the child's process group; harmless after the child was reaped.
  void kill();

 private:
  ChildProcess() = default;
  struct State;
  std::unique_ptr<State> state_;
};

// Ignores SIGPIPE for the whole process (writes to a closed pipe then fail with EPIPE).
void ignore_sigpipe();

}  // namespace dravnel::runtime
