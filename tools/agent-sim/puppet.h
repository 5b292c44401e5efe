#pragma once
// Puppet mode: a test on the other end of a Unix socket decides every byte the agent writes.
//
// The agent connects to the socket and sends {"event": "hello", ...process info}; then it relays
// each line it reads on standard input as {"event": "stdin", "line": <text>} and the end of its
// input as {"event": "stdin_eof"}, and obeys commands, one JSON object per line:
//   {"op": "stdout", "text": T}       T written to standard output with one write, nothing added
//   {"op": "stdout_b64", "data": B}   the bytes of base64 B, likewise (any bytes, invalid UTF-8 too)
//   {"op": "stderr", "text": T}       T written to standard error
//   {"op": "close_stdout"}, {"op": "close_stdin"}
//   {"op": "exit", "code": N}         the agent ends with exit code N
// When the control connection closes, the agent ends (code 0), so a test that dies leaves no
// agent behind.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "utils/json.h"
#include "utils/result.h"
#include "utils/unique_fd.h"

namespace dravnel::agent_sim {

// Takes ownership of every descriptor. Returns the exit code.
int run_puppet(int in_fd, int out_fd, int err_fd, int control_fd, const OrderedJson& hello);

Result<int> connect_control_socket(const std::filesystem::path& socket_path);

// The test's end of the control connection.
class PuppetController {
 public:
  // Listens on a new Unix socket at `socket_path` for the agent started with
  // VESTOMAR_SIM_PUPPET=<socket_path>.
  static Result<std::unique_ptr<PuppetController>> listen(std::filesystem::path socket_path);
  // A connected pair for an in-process agent: the descriptor goes to run_puppet.
  static Result<std::pair<std::unique_ptr<PuppetController>, int>> connected_pair();
  ~PuppetController();
  PuppetController(const PuppetController&) = delete;
  PuppetController& operator=(const PuppetController&) = delete;

  // Waits for the agent's connection (listening controllers only) and its hello.
  Result<Json> hello(std::chrono::milliseconds timeout);
  // The next event of the agent ({"event": ...}).
  Result<Json> next_event(std::chrono::milliseconds timeout);
  // The next line the host wrote, parsed; fails unless it is a request of `method`.
  Result<Json> expect_request(std::string_view method, std::chrono::milliseconds timeout);

  Status stdout_bytes(std::string_view bytes);
  Status stdout_message(const OrderedJson& message);  // compact JSON and a line feed
  Status reply(std::uint64_t id, const Json& result);
  Status reply_error(std::uint64_t id, std::string_view message);
  Status notify(std::string_view conversation_id, std::string_view turn_id, const Json& msg);
  Status server_request(std::uint64_t id, std::string_view method, const Json& params);
  Status stderr_text(std::string_view text);
  Status close_stdout();
  Status close_stdin();
  Status exit(int code);

 private:
  PuppetController(int listen_fd, int connection_fd, std::filesystem::path socket_path);
  Status command(const OrderedJson& op);

  UniqueFd listen_fd_;
  UniqueFd connection_fd_;
  std::filesystem::path socket_path_;
  std::string buffer_;
};

}  // namespace dravnel::agent_sim
