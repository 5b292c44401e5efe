#include "runtime/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <string_view>
#include <thread>

#include "utils/log.h"
#include "utils/os_error.h"
#include "utils/unique_fd.h"

extern char** environ;

namespace dravnel::runtime {
namespace {

constexpr std::string_view kLogTarget = "dravnel::runtime::child_process";

// A pipe whose ends are close-on-exec and numbered 3 or above, so that moving them onto the
// child's descriptors 0-2 can never overwrite another pipe end (possible when the parent runs
// with a standard stream closed).
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<UniqueFd> lift_above_std(int fd) {
  UniqueFd original(fd);
  if (fd > 2) return original;
  UniqueFd moved(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!moved.valid()) return fail(last_os_error_text());
  return moved;
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
  UniqueFd write_end(fds[1]);
  Pipe pipe;
  pipe.read = TRY(lift_above_std(fds[0]));
  pipe.write = TRY(lift_above_std(write_end.release()));
  return pipe;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Text that the kernel would silently cut at a NUL byte, or an environment name that cannot be
// written as NAME=value, is refused before anything is started.
bool options_valid(const SpawnOptions& options) {
  const std::string& program = options.program.native();
  if (program.empty() || has_nul(program)) return false;
  if (std::ranges::any_of(options.args, has_nul)) return false;
  if (options.cwd && (options.cwd->empty() || has_nul(options.cwd->native()))) return false;
  if (options.env) {
    for (const auto& [name, value] : *options.env) {
      if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value))
        return false;
    }
  }
  return true;
}

// Owns the posix_spawn attribute and file-action objects for the duration of one spawn.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or an errno value.
  int prepare(const SpawnOptions& options, const Pipe& in, const Pipe& out, const Pipe& err) {
    if (!attr_ok_ || !actions_ok_) return ENOMEM;
    // Own process group (kill reaches everything the child starts), no blocked signals, and
    // SIGPIPE back to its default: the parent ignores it, and an ignored disposition survives exec.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (int e = ::posix_spawnattr_setflags(
            &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF))
      return e;
    if (int e = ::posix_spawnattr_setpgroup(&attr_, 0)) return e;
    if (int e = ::posix_spawnattr_setsigmask(&attr_, &none)) return e;
    if (int e = ::posix_spawnattr_setsigdefault(&attr_, &defaults)) return e;
    // dup2 clears close-on-exec on the copies; the originals stay close-on-exec.
    if (options.pipe_stdin) {
      if (int e = ::posix_spawn_file_actions_adddup2(&actions_, in.read.get(), STDIN_FILENO)) return e;
    }
    if (options.pipe_stdout) {
      if (int e = ::posix_spawn_file_actions_adddup2(&actions_, out.write.get(), STDOUT_FILENO))
        return e;
    }
    if (options.pipe_stderr) {
      if (int e = ::posix_spawn_file_actions_adddup2(&actions_, err.write.get(), STDERR_FILENO))
        return e;
    }
    if (options.cwd) {
      if (int e = ::posix_spawn_file_actions_addchdir_np(&actions_, options.cwd->c_str()))
        return e;
    }
    return 0;
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd >= 0 ? int(fd) : -1;
#else
  (void)pid;
  return -1;
#endif
}

ExitStatus status_from(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return status;
}

// A handler that the application installed is left alone.
void ignore_sigpipe_if_default() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
      current.sa_handler == SIG_DFL)
    ignore_sigpipe();
}

}  // namespace

// The child stays unreaped until `reaped` is set under `mutex`, and kill() signals only under the
// same lock while `reaped` is false. So a signal can never reach a recycled pid, whichever thread
// reaps. Blocking waits happen outside the lock (on the pidfd), so kill() is never held up by them.
struct ChildProcess::State {
  pid_t pid = -1;
  UniqueFd pidfd;  // invalid when the kernel has no pidfd_open; waits then poll
  std::atomic<int> stdin_fd{-1};
  std::atomic<int> stdout_fd{-1};
  std::atomic<int> stderr_fd{-1};
  std::mutex mutex;
  bool reaped = false;
  ExitStatus status;

  std::optional<ExitStatus> try_reap();
};

std::optional<ExitStatus> ChildProcess::State::try_reap() {
  std::lock_guard lock(mutex);
  if (reaped) return status;
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // ECHILD: something else in the process reaped it (for example SIGCHLD set to SIG_IGN). The
    // exit status is lost, but the child is gone.
    log::warn(kLogTarget, "waitid for child {} failed: {}", pid, last_os_error_text());
    reaped = true;
    return status;
  }
  if (info.si_pid == 0) return std::nullopt;  // still running
  reaped = true;
  status = status_from(info);
  return status;
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const SpawnOptions& options) {
  if (!options_valid(options)) return fail(os_error_text(EINVAL));
  ignore_sigpipe_if_default();

  Pipe in, out, err;
  for (auto [wanted, pipe] : {std::pair{options.pipe_stdin, &in}, std::pair{options.pipe_stdout, &out},
                              std::pair{options.pipe_stderr, &err}}) {
    if (wanted) *pipe = TRY(make_pipe());
  }

  std::vector<std::string> argv_text;
  argv_text.reserve(options.args.size() + 1);
  argv_text.push_back(options.program.native());
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  std::vector<char*> envp;
  if (options.env) {
    env_text.reserve(options.env->size());
    for (const auto& [name, value] : *options.env) env_text.push_back(name + "=" + value);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  SpawnSetup setup;
  if (int e = setup.prepare(options, in, out, err)) return fail(os_error_text(e));

  // A program name without a slash is looked up in the parent's PATH.
  bool search = options.program.native().find('/') == std::string::npos;
  pid_t pid = -1;
  char** env = options.env ? envp.data() : environ;
  int rc = search ? ::posix_spawnp(&pid, argv[0], setup.actions(), setup.attr(), argv.data(), env)
                  : ::posix_spawn(&pid, argv[0], setup.actions(), setup.attr(), argv.data(), env);
  if (rc != 0) return fail(os_error_text(rc));

  // The child's ends now live in the child only.
  in.read = UniqueFd();
  out.write = UniqueFd();
  err.write = UniqueFd();

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->state_ = std::make_unique<State>();
  auto& state = *child->state_;
  state.pid = pid;
  state.pidfd = UniqueFd(open_pidfd(pid));  // race-free: the child is ours and not yet reaped
  state.stdin_fd = in.write.release();
  state.stdout_fd = out.read.release();
  state.stderr_fd = err.read.release();
  return child;
}

ChildProcess::~ChildProcess() {
  if (!state_) return;
  kill();
  wait();
  close_stdin();
  close_fd(take_stdout());
  close_fd(take_stderr());
}

int ChildProcess::pid() const { return state_->pid; }
int ChildProcess::stdin_fd() const { return state_->stdin_fd.load(); }
int ChildProcess::stdout_fd() const { return state_->stdout_fd.load(); }
int ChildProcess::stderr_fd() const { return state_->stderr_fd.load(); }
int ChildProcess::take_stdin() { return state_->stdin_fd.exchange(-1); }
int ChildProcess::take_stdout() { return state_->stdout_fd.exchange(-1); }
int ChildProcess::take_stderr() { return state_->stderr_fd.exchange(-1); }
void ChildProcess::close_stdin() { close_fd(take_stdin()); }

std::optional<ExitStatus> ChildProcess::try_wait() { return state_->try_reap(); }

std::optional<ExitStatus> ChildProcess::wait(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  using namespace std::chrono;
  auto backoff = milliseconds(1);
  for (;;) {
    if (auto status = state_->try_reap()) return status;
    auto now = steady_clock::now();
    if (deadline && now >= *deadline) return std::nullopt;
    if (state_->pidfd.valid()) {
      // The pidfd turns readable when the child ends; the reap itself is done under the lock.
      pollfd p{state_->pidfd.get(), POLLIN, 0};
      if (deadline) {
        auto left = duration_cast<nanoseconds>(*deadline - now);
        timespec ts{time_t(left.count() / 1'000'000'000), long(left.count() % 1'000'000'000)};
        ::ppoll(&p, 1, &ts, nullptr);
      } else {
        ::ppoll(&p, 1, nullptr, nullptr);
      }
    } else {
      auto nap = backoff;
      if (deadline) nap = std::min(nap, duration_cast<milliseconds>(*deadline - now) + 1ms);
      std::this_thread::sleep_for(nap);
      backoff = std::min(backoff * 2, milliseconds(50));
    }
  }
}

void ChildProcess::kill() {
  std::lock_guard lock(state_->mutex);
  if (state_->reaped) return;
  // The group first (grandchildren), then the child itself in case it left its group.
  ::kill(-state_->pid, SIGKILL);
  ::kill(state_->pid, SIGKILL);
}

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace dravnel::runtime
