/*
 * Runs the executable with its version argument and accepts it only when it ends with success in
 * time and prints the expected version. run_check starts the child, then alternates between asking
 * for its exit and letting OutputDrain collect both pipes, all against one deadline taken after
 * the spawn. Once the child has ended, the remaining output is collected, and only then are the
 * exit status and the parsed version judged. verify_bundled_binary wraps each failure with the
 * path.
 */
#include "vestomar_binary/verify.h"

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "runtime/child_process.h"
#include "utils/log.h"
#include "utils/os_error.h"
#include "utils/unique_fd.h"
#include "utils/text.h"

namespace dravnel::vestomar_binary {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "dravnel::vestomar_binary";
constexpr std::string_view kCliPrefix = "vestomar-cli ";
constexpr std::string_view kPlainPrefix = "vestomar ";

// An exit code takes precedence over a signal. Signal 9 reads "signal: 9 (SIGKILL)"; a number
// without a known abbreviation is given alone.
std::string exit_status_text(const runtime::ExitStatus& status) {
  if (status.code) return fmt::format("exit status: {}", *status.code);
  if (status.signal) {
    const char* name = ::sigabbrev_np(*status.signal);
    if (name) return fmt::format("signal: {} (SIG{})", *status.signal, name);
    return fmt::format("signal: {}", *status.signal);
  }
  return "unknown status";
}

// Both output pipes of the check, read as the data comes.
class OutputDrain {
 public:
  OutputDrain(int out_fd, int err_fd) : fds_{out_fd, err_fd} {}

  bool open() const { return fds_[0] >= 0 || fds_[1] >= 0; }

  // Reads whatever arrives within `wait`; an error text on a read failure.
  std::optional<std::string> pump(std::chrono::milliseconds wait) {
    // Ended streams are left out, so positions in polled need not match those in fds_. Once stdout
    // has ended, stderr sits in polled[0] and index[0] is 1, which sends its bytes to text_[1].
    pollfd polled[2];
    nfds_t count = 0;
    int index[2];
    for (int k = 0; k < 2; ++k) {
      if (fds_[k] < 0) continue;
      polled[count] = {fds_[k], POLLIN, 0};
      index[count++] = k;
    }
    if (count == 0) return std::nullopt;
    int ready = ::poll(polled, count, static_cast<int>(wait.count()));
    if (ready < 0) {
      // An interrupted wait counts as a round without data; the caller's loop checks the time and
      // calls again.
      if (errno == EINTR) return std::nullopt;
      return last_os_error_text();
    }
    for (nfds_t k = 0; k < count; ++k) {
      // Any event leads to a read, not just POLLIN: a closed pipe may report only POLLHUP, and the
      // read of zero bytes is what marks the stream as ended.
      if (polled[k].revents == 0) continue;
      int which = index[k];
      char buffer[8192];
      auto n = read_some(fds_[which], buffer);
      if (!n) {
        if (n.error().is(ErrorCode::WouldBlock)) continue;
        return std::move(n).error().message();
      }
      if (*n == 0) {
        fds_[which] = -1;  // end of stream; the ChildProcess owns and closes the fd
        continue;
      }
      text_[which].append(buffer, *n);
    }
    return std::nullopt;
  }

  const std::string& stdout_bytes() const { return text_[0]; }
  const std::string& stderr_bytes() const { return text_[1]; }

 private:
  int fds_[2];
  std::string text_[2];
};

std::chrono::milliseconds until(Clock::time_point deadline) {
  // Rounds up, so 0.4 ms left becomes 1 ms. Rounding down would give poll a zero timeout and make
  // the loop spin until the deadline.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

Result<std::string> run_check(const fs::path& path, const VerifySettings& settings) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return fail(std::string(kBinaryMissing));

  runtime::SpawnOptions options;
  options.program = path;
  options.args = {std::string(kVersionArg)};
  auto spawned = runtime::ChildProcess::spawn(options);
  if (!spawned) return fail(fmt::format(kSpawnFailed, spawned.error()));
  auto& child = *spawned;
  child->close_stdin();  // a program that reads its input sees the end at once

  Clock::time_point deadline = Clock::now() + settings.time_limit;
  OutputDrain drain(child->stdout_fd(), child->stderr_fd());
  std::optional<runtime::ExitStatus> exit;
  // The exit is asked for before the time is checked, so a program that has already ended is not
  // reported as timed out.
  while (!(exit = child->try_wait())) {
    if (Clock::now() >= deadline) {
      child->kill();
      // Collects the killed child's exit status before the failure is returned.
      child->wait();
      // Fractional seconds keep a limit such as 2500 ms readable as 2.5.
      std::chrono::duration<double> seconds = settings.time_limit;
      return fail(fmt::format(kTimedOut, seconds.count()));
    }
    if (!drain.open()) {
      // Both pipes are at their end: nothing to read, so wait for the exit itself.
      exit = child->wait(deadline);
      if (exit) break;
      continue;
    }
    // The wait is cut to the time left: with a 100 ms interval and 30 ms to go, it lasts at most
    // 30 ms.
    if (auto error = drain.pump(std::min(settings.poll_interval, until(deadline)))) {
      return fail(fmt::format(kReadOutputFailed, *error));
    }
  }
  // The program has ended; take what is left in the pipes. Something it started may still hold
  // them open, so the time limit bounds this too.
  while (drain.open() && Clock::now() < deadline) {
    if (auto error = drain.pump(std::min(settings.poll_interval, until(deadline)))) {
      return fail(fmt::format(kReadOutputFailed, *error));
    }
  }

  // The first loop ends only with exit set, so it can be dereferenced here. If the deadline
  // stopped the second loop, the output read so far is what gets judged.
  if (!exit->success()) {
    std::string err = lossy_utf8(drain.stderr_bytes());
    std::string_view text = trim_unicode(err);
    if (text.empty()) return fail(fmt::format(kExitedWithStatus, exit_status_text(*exit)));
    return fail(fmt::format(kExitedWithStatusText, exit_status_text(*exit), text));
  }
  auto version = TRY(parse_version_output(lossy_utf8(drain.stdout_bytes())));
  // The whole text must match, so a suffix after the expected version is a mismatch too.
  if (version != kExpectedVersion) {
    return fail(fmt::format(kVersionMismatch, version, kExpectedVersion));
  }
  return version;
}

}  // namespace

Result<std::string> parse_version_output(std::string_view stdout_text) {
  std::string_view text = trim_unicode(stdout_text);
  // Both prefixes end in a space, so neither matches the other's output and their order does not
  // matter. "vestomar 0.8.12" with a line break yields "0.8.12".
  if (text.starts_with(kCliPrefix)) return std::string(trim_unicode(text.substr(kCliPrefix.size())));
  if (text.starts_with(kPlainPrefix)) {
    return std::string(trim_unicode(text.substr(kPlainPrefix.size())));
  }
  // Only the first character is tested; anything after the number stays in the result.
  if (!text.empty() && text.front() >= '0' && text.front() <= '9') return std::string(text);
  return fail(std::string(kUnrecognizedVersion));
}

Result<std::string> verify_bundled_binary(const fs::path& path, const VerifySettings& settings) {
  auto version = run_check(path, settings);
  if (!version) return fail(fmt::format(kVerifyFailed, path.string(), version.error()));
  log::debug(kLogTarget, "[vestomar_binary] Using bundled {} (v{})", path.string(), *version);
  return version;
}

}  // namespace dravnel::vestomar_binary
