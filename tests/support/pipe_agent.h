#pragma once
// The far end of a client's three pipes, driven by a test: it reads what the client writes to the
// agent's standard input and writes chosen bytes to the agent's standard output and error.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json.h"
#include "vestomar/client.h"

namespace dravnel::vestomar::testing {

class PipeAgent {
 public:
  PipeAgent() {
    int in[2], out[2], err[2];
    ::pipe2(in, O_CLOEXEC);
    ::pipe2(out, O_CLOEXEC);
    ::pipe2(err, O_CLOEXEC);
    client_ = {in[1], out[0], err[0]};
    stdin_read_ = in[0];
    stdout_write_ = out[1];
    stderr_write_ = err[1];
  }
  ~PipeAgent() {
    for (int fd : {stdin_read_, stdout_write_, stderr_write_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  PipeAgent(const PipeAgent&) = delete;
  PipeAgent& operator=(const PipeAgent&) = delete;

  // The client's ends, handed over once.
  ClientPipes client_pipes() const { return client_; }

  // The next line the client wrote (without its line feed), nullopt after `timeout` or at the end.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd polled{stdin_read_, POLLIN, 0};
      if (::poll(&polled, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::read(stdin_read_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The next line as JSON (a test failure value when there is none).
  Json next_message(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto line = next_line(timeout);
    if (!line) return Json("no line");
    auto parsed = parse_json(*line);
    return parsed ? *parsed : Json("unparsable: " + *line);
  }

  void write(std::string_view bytes) { write_to(stdout_write_, bytes); }
  void write_stderr(std::string_view bytes) { write_to(stderr_write_, bytes); }
  void reply(std::uint64_t id, const Json& result) {
    write(dump_compact(Json{{"id", id}, {"result", result}}) + "\n");
  }
  void close_stdout() { close_fd(stdout_write_); }
  void close_stderr() { close_fd(stderr_write_); }
  // Closes the read end of the client's standard input: its writes then fail with EPIPE.
  void close_stdin() { close_fd(stdin_read_); }

 private:
  static void write_to(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  ClientPipes client_;
  int stdin_read_ = -1;
  int stdout_write_ = -1;
  int stderr_write_ = -1;
  std::string buffer_;
};

}  // namespace dravnel::vestomar::testing
