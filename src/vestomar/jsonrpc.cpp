#include "vestomar/jsonrpc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <vector>

#include <fmt/format.h>

#include "utils/log.h"
#include "utils/os_error.h"
#include "utils/text.h"

namespace dravnel::vestomar {
namespace {

constexpr std::string_view kLogTarget = "dravnel::vestomar::process";
constexpr std::string_view kRecordName = "struct RawMessage";
constexpr std::size_t kRawMessageMembers = 5;

Status type_error(const Json& value, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected));
}

Status read_id(const Json& value, RawMessage& out) {
  if (value.is_null()) return ok();
  if (value.is_number_unsigned()) {
    out.id = value.get<std::uint64_t>();
    return ok();
  }
  if (value.is_number_integer()) {
    return fail(fmt::format("invalid value: integer `{}`, expected u64", value.get<std::int64_t>()));
  }
  return type_error(value, "u64");
}

Status read_method(const Json& value, RawMessage& out) {
  if (value.is_null()) return ok();
  if (!value.is_string()) return type_error(value, "a string");
  out.method = value.get<std::string>();
  return ok();
}

Status read_error(const Json& value, RawMessage& out) {
  if (value.is_null()) return ok();
  const Json* message = nullptr;
  if (value.is_object()) {
    auto it = value.find("message");
    if (it != value.end()) message = &*it;
  } else if (value.is_array()) {
    if (value.size() > 1) {
      return fail(fmt::format("invalid length {}, expected struct RpcErrorDetail with 1 element",
                              value.size()));
    }
    if (!value.empty()) message = &value[0];
  } else {
    return type_error(value, "struct RpcErrorDetail");
  }
  if (!message || message->is_null()) return fail("missing field `message`");
  if (!message->is_string()) return type_error(*message, "a string");
  out.error = RpcErrorDetail{message->get<std::string>()};
  return ok();
}

// Member k of the message in either form, or null.
const Json& member(const Json& root, std::size_t k) {
  static const Json kNull;
  static constexpr std::string_view kNames[kRawMessageMembers] = {"id", "method", "params",
                                                                  "error", "result"};
  if (root.is_array()) return k < root.size() ? root[k] : kNull;
  auto it = root.find(kNames[k]);
  return it == root.end() ? kNull : *it;
}

// A member of the record written twice fails the read, as serde's derived readers do; repeats of
// members outside the record are skipped with them.
Status refuse_repeated(const StrictDocument& document, const Json& object,
                       std::initializer_list<std::string_view> names) {
  if (!document.duplicate_key(object)) return ok();
  std::vector<std::string_view> seen;
  for (const auto* member : document.member_order(object)) {
    std::string_view name = member->first;
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      return fail(fmt::format("duplicate field `{}`", name));
    }
    seen.push_back(name);
  }
  return ok();
}

bool result_written_as_null(const Json& root) {
  if (root.is_array()) return root.size() == kRawMessageMembers && root[4].is_null();
  auto it = root.find("result");
  return it != root.end() && it->is_null();
}

Status wait_ready(int fd, short events, const LinkStop* stop) {
  while (true) {
    pollfd polled[2] = {{fd, events, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
    int ready = ::poll(polled, stop ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (stop && polled[1].revents) return fail(os_error_text(EPIPE));
    if (polled[0].revents) return ok();
  }
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads lines (up to and including a line feed; a last line may lack it) and hands each, without
// its line feed and one carriage return before it, to `on_line` until it returns false. Ends at
// the end of the stream, a read error, invalid UTF-8 or a stop.
template <class OnLine>
void read_lines(int fd, const LinkStop* stop, OnLine on_line) {
  set_nonblocking(fd);
  std::string buffer;
  std::size_t scanned = 0;
  auto deliver = [&](std::string_view line) {
    if (!is_valid_utf8(line)) return false;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return on_line(line);
  };
  char chunk[kReadBufferBytes];
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (!wait_ready(fd, POLLIN, stop)) return;
        continue;
      }
      return;
    }
    if (n == 0) {
      if (!buffer.empty()) deliver(buffer);
      return;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    while (true) {
      std::size_t end = buffer.find('\n', std::max(start, scanned));
      if (end == std::string::npos) break;
      if (!deliver(std::string_view(buffer).substr(start, end - start))) return;
      start = end + 1;
    }
    buffer.erase(0, start);
    scanned = buffer.size();
  }
}

}  // namespace

Result<RawMessage> decode_raw_message(std::string_view line) {
  auto parsed = StrictDocument::parse(line);
  if (!parsed) return fail(fmt::format(kJsonParseError, parsed.error()));
  const Json& root = parsed->root();
  auto decode = [&]() -> Result<RawMessage> {
    if (!root.is_object() && !root.is_array()) return fail(type_error(root, kRecordName).error());
    if (root.is_array() && root.size() > kRawMessageMembers) {
      return fail(fmt::format("invalid length {}, expected {} with {} elements", root.size(),
                              kRecordName, kRawMessageMembers));
    }
    if (root.is_object()) {
      TRY(refuse_repeated(*parsed, root, {"id", "method", "params", "error", "result"}));
    }
    if (const Json& error = member(root, 3); error.is_object()) {
      TRY(refuse_repeated(*parsed, error, {"message"}));
    }
    RawMessage raw;
    TRY(read_id(member(root, 0), raw));
    TRY(read_method(member(root, 1), raw));
    if (const Json& params = member(root, 2); !params.is_null()) raw.params = params;
    TRY(read_error(member(root, 3), raw));
    if (const Json& result = member(root, 4); !result.is_null()) raw.result = result;
    raw.null_result = result_written_as_null(root);
    return raw;
  };
  auto raw = decode();
  if (!raw) return fail(fmt::format(kJsonParseError, raw.error()));
  return raw;
}

Result<IncomingMessage> classify_message(RawMessage raw) {
  if (raw.id && raw.result) return Response{*raw.id, std::move(*raw.result)};
  if (raw.id && raw.error) return ErrorResponse{*raw.id, std::move(*raw.error)};
  if (raw.id && raw.method) return ServerRequest{*raw.id, std::move(*raw.method), std::move(raw.params)};
  if (!raw.id && raw.method) return Notification{std::move(*raw.method), std::move(raw.params)};
  if (raw.id && raw.null_result) return Response{*raw.id, Json()};
  return fail(std::string(kUnrecognizedShape));
}

Result<IncomingMessage> parse_incoming_line(std::string_view line) {
  auto raw = TRY(decode_raw_message(line));
  return classify_message(std::move(raw));
}

std::string_view log_head(std::string_view line) {
  return line.substr(0, floor_char_boundary(line, kLogHeadBytes));
}

std::string request_line(std::uint64_t id, std::string_view method, const std::optional<Json>& params) {
  std::string line;
  line.reserve(128);
  line += fmt::format("{{\"id\":{},\"method\":{}", id, dump_compact(Json(method)));
  if (params) {
    line += ",\"params\":";
    line += dump_compact(*params);
  }
  line += "}\n";
  return line;
}

std::string response_line(std::uint64_t id, const Json& result) {
  std::string line;
  line.reserve(128);
  line += fmt::format("{{\"id\":{},\"result\":", id);
  line += dump_compact(result);
  line += "}\n";
  return line;
}

// ---- LinkStop -------------------------------------------------------------------------------------

LinkStop::LinkStop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LinkStop::~LinkStop() {
  if (fd_ >= 0) ::close(fd_);
}

void LinkStop::trigger() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

// ---- ProcessLink ----------------------------------------------------------------------------------

ProcessLink::ProcessLink(int stdin_fd, std::shared_ptr<std::atomic<bool>> closed,
                         std::shared_ptr<LinkStop> stop)
    : stdin_fd_(stdin_fd), closed_(std::move(closed)), stop_(std::move(stop)) {
  if (stdin_fd_ >= 0) set_nonblocking(stdin_fd_);
}

ProcessLink::~ProcessLink() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
}

bool ProcessLink::is_closed() const { return closed_->load(); }

void ProcessLink::mark_closed() { closed_->store(true); }

void ProcessLink::close_stdin() {
  std::lock_guard lock(stdin_mutex_);
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

Status ProcessLink::write_line(std::string_view line) {
  std::lock_guard lock(stdin_mutex_);
  if (stdin_fd_ < 0) return fail(os_error_text(EPIPE));
  while (!line.empty()) {
    ssize_t n = ::write(stdin_fd_, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        TRY(wait_ready(stdin_fd_, POLLOUT, stop_.get()));
        continue;
      }
      return fail(last_os_error_text());
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Status ProcessLink::write_request(std::uint64_t id, std::string_view method,
                                  const std::optional<Json>& params) {
  if (is_closed()) return fail(std::string(kProcessClosed));
  std::string line = request_line(id, method, params);
  log::info(kLogTarget, "[vestomar] SEND {}", std::string_view(line).substr(0, line.size() - 1));
  if (auto written = write_line(line); !written) {
    return fail(fmt::format(kWriteStdinFailed, written.error()));
  }
  return ok();
}

Status ProcessLink::write_response(std::uint64_t id, const Json& result) {
  if (is_closed()) return fail(std::string(kProcessClosed));
  std::string line = response_line(id, result);
  log::info(kLogTarget, "[vestomar] SEND-RESP {}", std::string_view(line).substr(0, line.size() - 1));
  if (auto written = write_line(line); !written) {
    return fail(fmt::format(kWriteResponseFailed, written.error()));
  }
  return ok();
}

// ---- Readers --------------------------------------------------------------------------------------

void read_stdout_messages(int stdout_fd, std::shared_ptr<std::atomic<bool>> closed,
                          runtime::MpscSender<IncomingMessage> sender,
                          std::shared_ptr<LinkStop> stop) {
  log::debug(kLogTarget, "[vestomar-process] stdout-reader:start");
  read_lines(stdout_fd, stop.get(), [&](std::string_view line) {
    log::info(kLogTarget, "[vestomar] RECV {}", line);
    if (trim_unicode(line).empty()) return true;
    auto message = parse_incoming_line(line);
    if (!message) {
      log::warn(kLogTarget, "[vestomar-process] stdout-reader:parse-failed {} | line: {}",
                message.error(), log_head(line));
      return true;
    }
    if (!sender.send(std::move(*message))) {
      log::warn(kLogTarget, "[vestomar-process] stdout-reader:receiver-dropped");
      return false;
    }
    return true;
  });
  closed->store(true);
  log::debug(kLogTarget, "[vestomar-process] stdout-reader:done");
  sender = {};
}

void read_stderr_lines(int stderr_fd, std::shared_ptr<LinkStop> stop) {
  log::debug(kLogTarget, "[vestomar-process] stderr-reader:start");
  read_lines(stderr_fd, stop.get(), [](std::string_view line) {
    log::error(kLogTarget, "[vestomar] STDERR {}", line);
    return true;
  });
  log::debug(kLogTarget, "[vestomar-process] stderr-reader:done");
}

}  // namespace dravnel::vestomar
