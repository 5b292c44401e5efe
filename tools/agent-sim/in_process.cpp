/*
 * Runs the app server or the puppet on a thread, joined to the caller by pipes. The caller's ends
 * live in `UniqueFd` members, while the other ends go to the thread as plain numbers. The exit
 * code is written by the thread and read after the join, so it needs no lock.
 */
#include "in_process.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "app_server.h"
#include "puppet.h"
#include "utils/os_error.h"
#include "utils/unique_fd.h"

namespace dravnel::agent_sim {
namespace {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
  return Pipe{fds[0], fds[1]};
}


}  // namespace

Result<std::unique_ptr<InProcessAgent>> InProcessAgent::start(SimOptions options, bool pipe_stderr) {
  ::signal(SIGPIPE, SIG_IGN);
  const Pipe input = TRY(make_pipe());
  const Pipe output = TRY(make_pipe());
  std::unique_ptr<InProcessAgent> agent(new InProcessAgent());
  agent->stdin_fd_ = UniqueFd(input.write_end);
  agent->stdout_fd_ = UniqueFd(output.read_end);
  if (pipe_stderr) {
    const Pipe errors = TRY(make_pipe());
    agent->stderr_fd_ = UniqueFd(errors.read_end);
    options.stderr_fd = errors.write_end;
  }
  // The raw pointer stays valid because the object lives on the heap and its destructor joins the
  // thread.
  agent->thread_ = std::thread([raw = agent.get(), options = std::move(options), input, output]() {
    raw->exit_code_ = run_app_server(input.read_end, output.write_end, options);
    close_fd(options.stderr_fd);  // the engine used a duplicate
  });
  return agent;
}

Result<std::unique_ptr<InProcessAgent>> InProcessAgent::start_puppet(int control_fd) {
  ::signal(SIGPIPE, SIG_IGN);
  const Pipe input = TRY(make_pipe());
  const Pipe output = TRY(make_pipe());
  const Pipe errors = TRY(make_pipe());
  std::unique_ptr<InProcessAgent> agent(new InProcessAgent());
  agent->stdin_fd_ = UniqueFd(input.write_end);
  agent->stdout_fd_ = UniqueFd(output.read_end);
  agent->stderr_fd_ = UniqueFd(errors.read_end);
  // The duplicate refers to the same socket, numbered 3 or higher to stay clear of the standard
  // streams.
  agent->control_fd_ = UniqueFd(::fcntl(control_fd, F_DUPFD_CLOEXEC, 3));
  agent->thread_ = std::thread([raw = agent.get(), control_fd, input, output, errors]() {
    raw->exit_code_ = run_puppet(input.read_end, output.write_end, errors.write_end, control_fd,
                                 OrderedJson{{"pid", ::getpid()}});
  });
  return agent;
}

// The order matters: closing stdin and stdout and shutting down the control socket come before
// `wait`, since the agent may be blocked on them. `shutdown` acts on the socket itself, so it also
// reaches the thread's descriptor.
InProcessAgent::~InProcessAgent() {
  stdin_fd_ = UniqueFd();
  stdout_fd_ = UniqueFd();
  if (control_fd_.valid()) ::shutdown(control_fd_.get(), SHUT_RDWR);
  wait();
  control_fd_ = UniqueFd();
  stderr_fd_ = UniqueFd();
}

int InProcessAgent::take_stdin() { return stdin_fd_.release(); }
int InProcessAgent::take_stdout() { return stdout_fd_.release(); }
void InProcessAgent::close_stdin() { stdin_fd_ = UniqueFd(); }

int InProcessAgent::wait() {
  if (thread_.joinable()) thread_.join();
  return exit_code_;
}

}  // namespace dravnel::agent_sim
