/*
 * Joins a test to the agent process over a Unix stream socket that carries one JSON object per
 * line in each direction. On the agent's side a single poll loop turns input lines into events and
 * carries out the commands it receives. On the test's side the controller sends commands and reads
 * events back, and its protocol helpers all end in a base64 command, so the agent writes exactly
 * the bytes given. A listening controller has no connection until hello() has accepted one, so
 * hello() must come before any other exchange. Both sides keep partial lines in a buffer until the
 * line feed arrives.
 */
#include "puppet.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "app_server.h"
#include "line_writer.h"
#include "sim_text.h"
#include "utils/os_error.h"

namespace dravnel::agent_sim {
namespace {


// The path has to fit together with its terminating NUL, hence >= rather than >. With the 108-byte
// sun_path of Linux, a path of 107 bytes is accepted and one of 108 is refused.
Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) {
    return fail(fmt::format("socket path too long: {}", text));
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Splits complete lines off `buffer`.
bool take_line(std::string& buffer, std::string& line) {
  // An unfinished line stays in the buffer for the next read. From "a\nb" the first call yields
  // "a" and leaves "b", and the second returns false without touching either string.
  const auto newline = buffer.find('\n');
  if (newline == std::string::npos) return false;
  line = buffer.substr(0, newline);
  buffer.erase(0, newline + 1);
  return true;
}

// Reads what is there; false at the end of the stream or on an error.
bool read_some(int fd, std::string& buffer) {
  // Makes one successful read of at most 8192 bytes, so callers loop over take_line afterwards: a
  // chunk may hold several lines or only part of one.
  char chunk[8192];
  while (true) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

// Owns the four descriptors and uses them from the one thread that calls run(). An invalid
// descriptor means that stream has been closed, and later commands for it are skipped.
class Puppet {
 public:
  Puppet(int in_fd, int out_fd, int err_fd, int control_fd)
      : in_fd_(in_fd), out_fd_(out_fd), err_fd_(err_fd), control_fd_(control_fd) {}

  int run(const OrderedJson& hello) {
    OrderedJson greeting = OrderedJson::object();
    greeting["event"] = "hello";
    if (hello.is_object()) {
      for (const auto& [key, value] : hello.items()) greeting[key] = value;
    }
    if (!send_event(greeting)) return 0;
    std::string stdin_buffer;
    std::string control_buffer;
    while (true) {
      // Rebuilt on each round because a command or the end of input may have closed in_fd_. The
      // control socket comes first so that the input can be left out by passing a count of 1.
      pollfd fds[2] = {{control_fd_.get(), POLLIN, 0}, {in_fd_.get(), POLLIN, 0}};
      const int ready = ::poll(fds, in_fd_.valid() ? 2 : 1, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return 0;
      }
      // Any event bit counts, not just POLLIN: a hangup or error also has to reach read_some,
      // which then reports the end of the connection.
      if (fds[0].revents != 0) {
        if (!read_some(control_fd_.get(), control_buffer)) return 0;  // the test is gone
        std::string line;
        while (take_line(control_buffer, line)) {
          // An exit command returns at once, so commands queued behind it in the same chunk are
          // not carried out.
          if (auto code = obey(line)) return *code;
        }
      }
      // Validity is checked again because a close_stdin command handled just above may have closed
      // the descriptor after poll filled in fds[1].
      if (in_fd_.valid() && fds[1].revents != 0) {
        const bool open = read_some(in_fd_.get(), stdin_buffer);
        std::string line;
        while (take_line(stdin_buffer, line)) {
          send_event(OrderedJson{{"event", "stdin"}, {"line", line}});
        }
        if (!open) {
          // The ended input must leave the poll set. Poll would otherwise report it as ready on
          // every round, and the loop would spin and send stdin_eof again and again.
          in_fd_ = UniqueFd();
          send_event(OrderedJson{{"event", "stdin_eof"}});
        }
      }
    }
  }

 private:
  bool send_event(const OrderedJson& event) {
    return write_all(control_fd_.get(), dump_compact(event) + "\n").has_value();
  }

  // Carries out one command; an exit code when the agent is to end.
  std::optional<int> obey(const std::string& line) {
    // A command that cannot be parsed, is not an object or lacks "op" is answered with an error
    // event, and the loop goes on. An unknown op, or output to a closed stream, matches no branch
    // below and is passed over silently.
    auto command = parse_json(line);
    if (!command || !command->is_object() || !command->contains("op")) {
      send_event(OrderedJson{{"event", "error"}, {"message", "unreadable command"}});
      return std::nullopt;
    }
    const Json& op = (*command)["op"];
    // A member that is missing or not a string reads as empty text.
    const auto text = [&](std::string_view member) {
      auto it = command->find(member);
      return it != command->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (op == "stdout" && out_fd_.valid()) {
      (void)write_all(out_fd_.get(), text("text"));
    } else if (op == "stdout_b64" && out_fd_.valid()) {
      if (auto bytes = base64_decode(text("data"))) (void)write_all(out_fd_.get(), *bytes);
    } else if (op == "stderr" && err_fd_.valid()) {
      (void)write_all(err_fd_.get(), text("text"));
    } else if (op == "close_stdout") {
      out_fd_ = UniqueFd();
    } else if (op == "close_stdin") {
      in_fd_ = UniqueFd();
    } else if (op == "exit") {
      auto code = command->find("code");
      // Without an integer "code" the agent ends with 0.
      return code != command->end() && code->is_number_integer() ? code->get<int>() : 0;
    }
    return std::nullopt;
  }

  UniqueFd in_fd_;
  UniqueFd out_fd_;
  UniqueFd err_fd_;
  UniqueFd control_fd_;
};

}  // namespace

// The Puppet is a temporary, so its descriptors are closed by the time this returns. That matters
// for an in-process agent, where no process exit would close them.
int run_puppet(int in_fd, int out_fd, int err_fd, int control_fd, const OrderedJson& hello) {
  return Puppet(in_fd, out_fd, err_fd, control_fd).run(hello);
}

Result<int> connect_control_socket(const std::filesystem::path& socket_path) {
  const sockaddr_un address = TRY(socket_address(socket_path));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(last_os_error_text());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(fmt::format("cannot connect to {}: {}", socket_path.string(), last_os_error_text()));
  }
  // Ownership passes to the caller here. On the failure paths above, the UniqueFd closes the
  // socket.
  return fd.release();
}

PuppetController::PuppetController(int listen_fd, int connection_fd, std::filesystem::path socket_path)
    : listen_fd_(listen_fd), connection_fd_(connection_fd), socket_path_(std::move(socket_path)) {}

// Closing the connection is what ends a puppet agent that is still running: its read sees the end
// of the stream and run() returns 0. Only a listening controller has a socket file to remove, and
// a failed removal is ignored because a destructor has nobody to report it to.
PuppetController::~PuppetController() {
  connection_fd_ = UniqueFd();
  listen_fd_ = UniqueFd();
  if (!socket_path_.empty()) {
    std::error_code ec;
    std::filesystem::remove(socket_path_, ec);
  }
}

Result<std::unique_ptr<PuppetController>> PuppetController::listen(std::filesystem::path socket_path) {
  const sockaddr_un address = TRY(socket_address(socket_path));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(last_os_error_text());
  // bind creates the socket file and fails if something already exists at that path, so each
  // controller needs a fresh one.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 1) != 0) {
    return fail(fmt::format("cannot listen on {}: {}", socket_path.string(), last_os_error_text()));
  }
  // The connection starts as -1 and is filled in by hello().
  return std::unique_ptr<PuppetController>(new PuppetController(fd.release(), -1, std::move(socket_path)));
}

Result<std::pair<std::unique_ptr<PuppetController>, int>> PuppetController::connected_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return fail(last_os_error_text());
  // The controller keeps one end. The other is returned as a plain descriptor that the caller must
  // hand on or close.
  return std::pair{std::unique_ptr<PuppetController>(new PuppetController(-1, fds[0], {})), fds[1]};
}

Result<Json> PuppetController::hello(std::chrono::milliseconds timeout) {
  if (!connection_fd_.valid()) {
    pollfd fd{listen_fd_.get(), POLLIN, 0};
    // The wait for the connection and the wait for the hello line each get the full timeout, so a
    // call with 500 ms may take about a second.
    if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) {
      return fail(std::string("the agent did not connect"));
    }
    connection_fd_ = UniqueFd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection_fd_.valid()) return fail(last_os_error_text());
  }
  Json event = TRY(next_event(timeout));
  if (event.value("event", "") != "hello") return fail("expected hello, got " + dump_compact(event));
  return event;
}

Result<Json> PuppetController::next_event(std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so an agent that trickles partial lines cannot extend the wait. A
  // line already in the buffer is returned without polling, even when the timeout is zero.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  while (!take_line(buffer_, line)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd{connection_fd_.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      return fail(std::string("no event from the agent in time"));
    }
    if (!read_some(connection_fd_.get(), buffer_)) return fail(std::string("the agent closed the connection"));
  }
  return parse_json(line);
}

Result<Json> PuppetController::expect_request(std::string_view method,
                                              std::chrono::milliseconds timeout) {
  const Json event = TRY(next_event(timeout));
  if (event.value("event", "") != "stdin") return fail("expected a line, got " + dump_compact(event));
  // The host's line travels as a string inside the event, so it is parsed a second time here. The
  // event is consumed even when the check fails, and a later call sees the one after it.
  Json message = TRY(parse_json(event.value("line", "")));
  if (!message.is_object() || message.value("method", "") != method) {
    return fail(fmt::format("expected {}, got {}", method, dump_compact(message)));
  }
  return message;
}

// Success means the command was written to the socket, not that the agent has carried it out; the
// agent sends no acknowledgement.
Status PuppetController::command(const OrderedJson& op) {
  if (!write_all(connection_fd_.get(), dump_compact(op) + "\n")) return fail(last_os_error_text());
  return ok();
}

Status PuppetController::stdout_bytes(std::string_view bytes) {
  // JSON text must be valid UTF-8, while these bytes may be anything, so they cross the socket as
  // base64.
  return command(OrderedJson{{"op", "stdout_b64"}, {"data", base64_encode(bytes)}});
}

Status PuppetController::stdout_message(const OrderedJson& message) {
  return stdout_bytes(dump_compact(message) + "\n");
}

Status PuppetController::reply(std::uint64_t id, const Json& result) {
  return stdout_message(OrderedJson{{"id", id}, {"result", result}});
}

Status PuppetController::reply_error(std::uint64_t id, std::string_view message) {
  return stdout_message(OrderedJson{{"id", id}, {"error", {{"code", -32603}, {"message", message}}}});
}

Status PuppetController::notify(std::string_view conversation_id, std::string_view turn_id,
                                const Json& msg) {
  // The method name is the prefix followed by the message's own type, so {"type": "x"} is sent as
  // the prefix plus "x". Without a string type the prefix stands alone.
  const std::string type = msg.is_object() && msg.contains("type") && msg["type"].is_string()
                               ? msg["type"].get<std::string>()
                               : std::string();
  return stdout_message(OrderedJson{
      {"method", fmt::format("{}{}", kNotificationPrefix, type)},
      {"params", {{"conversationId", conversation_id}, {"id", turn_id}, {"msg", msg}}}});
}

// The caller picks the id. The host's answer comes back as an ordinary stdin event, to be read
// with next_event; expect_request would reject it, as it looks for a method.
Status PuppetController::server_request(std::uint64_t id, std::string_view method, const Json& params) {
  return stdout_message(OrderedJson{{"id", id}, {"method", method}, {"params", params}});
}

Status PuppetController::stderr_text(std::string_view text) {
  return command(OrderedJson{{"op", "stderr"}, {"text", text}});
}

Status PuppetController::close_stdout() { return command(OrderedJson{{"op", "close_stdout"}}); }
// No stdin_eof event follows, because the agent drops the descriptor itself and no longer polls
// it.
Status PuppetController::close_stdin() { return command(OrderedJson{{"op", "close_stdin"}}); }
Status PuppetController::exit(int code) { return command(OrderedJson{{"op", "exit"}, {"code", code}}); }

}  // namespace dravnel::agent_sim
