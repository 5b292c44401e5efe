#pragma once
// The stand-in run on a thread of the calling process, over pipes, the way a host sees a spawned
// agent: the host writes requests to stdin_fd() and reads lines from stdout_fd(). For tests that
// need no real child process.
#include <memory>
#include <thread>

#include "sim_options.h"
#include "utils/result.h"
#include "utils/unique_fd.h"

namespace dravnel::agent_sim {

class InProcessAgent {
 public:
  // Runs the app-server engine. With `pipe_stderr`, its standard error is a pipe too (read it,
  // or noise may fill it). Ignores SIGPIPE for the process, as the host does.
  static Result<std::unique_ptr<InProcessAgent>> start(SimOptions options, bool pipe_stderr = false);
  // Runs puppet mode with the given control descriptor (from PuppetController::connected_pair).
  static Result<std::unique_ptr<InProcessAgent>> start_puppet(int control_fd);
  // Closes the host's ends that it still owns and waits for the agent to end.
  ~InProcessAgent();
  InProcessAgent(const InProcessAgent&) = delete;
  InProcessAgent& operator=(const InProcessAgent&) = delete;

  int stdin_fd() const { return stdin_fd_.get(); }
  int stdout_fd() const { return stdout_fd_.get(); }
  int stderr_fd() const { return stderr_fd_.get(); }
  // Hand a descriptor over to the code under test (the caller closes it then).
  int take_stdin();
  int take_stdout();
  void close_stdin();
  // Waits for the agent to end; its exit code.
  int wait();

 private:
  InProcessAgent() = default;
  UniqueFd stdin_fd_;
  UniqueFd stdout_fd_;
  UniqueFd stderr_fd_;
  UniqueFd control_fd_;  // puppet mode: a duplicate, shut down to end the agent
  int exit_code_ = 0;
  std::thread thread_;
};

}  // namespace dravnel::agent_sim
