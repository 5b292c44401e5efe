#include "vestomar/jsonrpc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <limits>

#include <fmt/format.h>

#include "utils/json_text.h"
#include "utils/log.h"
#include "utils/os_error.h"
#include "utils/text.h"
#include "utils/unique_fd.h"
#include "vestomar/json_span.h"
#include "vestomar/pending_requests.h"

namespace dravnel::vestomar {
namespace {

constexpr std::string_view kLogTarget = "dravnel::vestomar::process";
constexpr std::string_view kRecordName = "struct RawMessage";
constexpr std::size_t kRawMessageMembers = 5;

// The message's members are read as they stand: an error names no place inside the message, and a
// listed member written twice fails before any value is read.
constexpr RecordOptions kMessageReading{RecordOptions::Place::None,
                                        RecordOptions::Repeats::ListedFirst, false};

Result<RpcErrorDetail> read_error_detail(JsonNode node) {
  std::optional<std::string> message;
  TRY(read_record(node, "struct RpcErrorDetail", {field("message", message)}, kMessageReading));
  if (!message) return fail(missing_field("message"));  // a null message is a missing one
  return RpcErrorDetail{std::move(*message)};
}

// `params` and `result` may be large: they are moved out of the parsed line, which is dropped
// right after, instead of being copied.
Result<Json> take_value(JsonNode node) {
  // The document's values are not const; only its reading interface is.
  return std::move(const_cast<Json&>(*node));
}

bool result_written_as_null(const Json& root) {
  if (root.is_array()) return root.size() == kRawMessageMembers && root[4].is_null();
  auto it = root.find("result");
  return it != root.end() && it->is_null();
}

// "[vestomar] {label} {line}" with the line as logged_line shows it; a line short enough to go
// whole is not copied first.
void log_protocol_line(std::string_view label, std::string_view line) {
  if (line.size() <= kLoggedLineBytes) {
    log::info(kLogTarget, "[vestomar] {} {}", label, line);
  } else {
    log::info(kLogTarget, "[vestomar] {} {}", label, logged_line(line));
  }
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
// its line feed and one carriage return before it, to `on_line` until it returns false. After the
// lines of one read (all that had arrived), `after_read` runs; false from it ends the reading
// too. Ends at the end of the stream, a read error, invalid UTF-8 or a stop.
template <class OnLine, class AfterRead>
void read_lines(int fd, const LinkStop* stop, OnLine on_line, AfterRead after_read) {
  set_nonblocking(fd);
  std::string buffer;
  std::size_t scanned = 0;
  auto deliver = [&](std::string_view line) {
    if (!is_valid_utf8(line)) return false;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return on_line(line);
  };
  char chunk[kReadBufferBytes];
  // After a read that did not fill the chunk the next one would most likely find nothing: wait
  // for the stream first instead of reading in vain. A stop or an error shows on the read.
  bool drained = false;
  while (true) {
    if (drained) (void)wait_ready(fd, POLLIN, stop);
    auto n = read_some(fd, chunk);
    if (!n) {
      if (n.error().is(ErrorCode::WouldBlock) && wait_ready(fd, POLLIN, stop)) continue;
      return;
    }
    if (*n == 0) {
      if (!buffer.empty() && deliver(buffer)) after_read();
      return;
    }
    drained = *n < sizeof chunk;
    buffer.append(chunk, *n);
    std::size_t start = 0;
    bool go_on = true;
    while (go_on) {
      std::size_t end = buffer.find('\n', std::max(start, scanned));
      if (end == std::string::npos) break;
      go_on = deliver(std::string_view(buffer).substr(start, end - start));
      start = end + 1;
    }
    // The lines read so far are handed over even when a line ended the reading.
    if (!after_read() || !go_on) return;
    buffer.erase(0, start);
    scanned = buffer.size();
  }
}

// Takes a plain message line apart (see decode_plain_message). Everything between the member
// values is checked here byte by byte; each `params` or `result` text must be one whole JSON value
// by the common reader, with the nesting it has inside the line. Any doubt declines.
class PlainLineReader {
 public:
  // With `params_as_text`, `params` is only found, not read: params_text() has it.
  explicit PlainLineReader(std::string_view line, bool params_as_text = false)
      : text_(line), params_as_text_(params_as_text) {}

  std::optional<std::string_view> params_text() const { return params_text_; }

  std::optional<RawMessage> read() {
    RawMessage raw;
    skip_space();
    if (!take('{')) return std::nullopt;
    skip_space();
    if (take('}')) return finish(std::move(raw));
    while (true) {
      auto key = read_key();
      if (!key) return std::nullopt;
      skip_space();
      if (!take(':')) return std::nullopt;
      skip_space();
      if (!read_member(*key, raw)) return std::nullopt;
      skip_space();
      if (take('}')) return finish(std::move(raw));
      if (!take(',')) return std::nullopt;
      skip_space();
    }
  }

 private:
  enum Listed : unsigned { kId = 1, kMethod = 2, kParams = 4, kResult = 8 };

  std::optional<RawMessage> finish(RawMessage raw) {
    skip_space();
    if (at_ != text_.size()) return std::nullopt;
    return raw;
  }

  void skip_space() {
    while (at_ < text_.size() && is_json_space(text_[at_])) ++at_;
  }

  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  // The text of a string without escapes or control characters, after its opening quote.
  std::optional<std::string_view> read_plain_string() {
    const std::size_t begin = at_;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') return text_.substr(begin, at_++ - begin);
      if (c == '\\' || c < 0x20) return std::nullopt;
      ++at_;
    }
    return std::nullopt;
  }

  std::optional<Listed> read_key() {
    if (!take('"')) return std::nullopt;
    auto name = read_plain_string();
    if (!name) return std::nullopt;
    Listed key;
    if (*name == "id") {
      key = kId;
    } else if (*name == "method") {
      key = kMethod;
    } else if (*name == "params") {
      key = kParams;
    } else if (*name == "result") {
      key = kResult;
    } else {
      return std::nullopt;
    }
    if (seen_ & key) return std::nullopt;  // written twice
    seen_ |= key;
    return key;
  }

  bool read_member(Listed key, RawMessage& raw) {
    switch (key) {
      case kId: return read_id(raw.id);
      case kMethod: {
        if (!take('"')) return false;
        auto method = read_plain_string();
        if (!method) return false;
        raw.method.emplace(*method);
        return true;
      }
      case kParams:
        if (!params_as_text_) return read_value(raw.params);
        // Agents write params after the method, last.
        if (seen_ & kMethod) params_text_ = last_value_text();
        if (!params_text_) params_text_ = value_text();
        return params_text_.has_value();
      case kResult: return read_value(raw.result);
    }
    return false;
  }

  // "0" or digits without a leading zero, within 64 bits.
  bool read_id(std::optional<std::uint64_t>& id) {
    const std::size_t begin = at_;
    std::uint64_t value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      const auto digit = static_cast<std::uint64_t>(text_[at_] - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
      value = value * 10 + digit;
      ++at_;
    }
    const std::size_t length = at_ - begin;
    if (length == 0 || (length > 1 && text_[begin] == '0')) return false;
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
    id = value;
    return true;
  }

  // A value's text, read by the common reader one level below the line's object.
  bool read_value(std::optional<Json>& out) {
    auto text = value_text();
    if (!text) return false;
    auto value = parse_json(*text, kDefaultJsonDepthLimit - 1);
    if (!value) return false;
    out = std::move(*value);
    return true;
  }

  // When the line ends with the brace that closes its object, a value is taken to run up to that
  // brace without scanning it: whoever reads the text must then refuse anything but one value
  // (such as the value followed by another member), which the fast reader does.
  std::optional<std::string_view> last_value_text() {
    std::string_view rest = text_.substr(at_);
    while (!rest.empty() && is_json_space(rest.back())) rest.remove_suffix(1);
    if (!rest.ends_with('}')) return std::nullopt;
    rest.remove_suffix(1);
    while (!rest.empty() && is_json_space(rest.back())) rest.remove_suffix(1);
    if (rest.empty() || rest == "null") return std::nullopt;
    at_ += rest.size();
    return rest;
  }

  // A value's text (value_span); nullopt for an empty text and for null, which has rules of its
  // own.
  std::optional<std::string_view> value_text() {
    auto text = value_span(text_, at_);
    if (!text || text->empty() || *text == "null") return std::nullopt;
    return text;
  }

  std::string_view text_;
  bool params_as_text_;
  std::optional<std::string_view> params_text_;
  std::size_t at_ = 0;
  unsigned seen_ = 0;
};

}  // namespace

Result<RawMessage> decode_raw_message(std::string_view line) {
  if (auto plain = decode_plain_message(line)) return std::move(*plain);
  return decode_raw_message_in_full(line);
}

std::optional<RawMessage> decode_plain_message(std::string_view line) {
  PlainLineReader reader(line);
  return reader.read();
}

std::optional<Notification> decode_event_line(std::string_view line) {
  PlainLineReader reader(line, true);
  auto raw = reader.read();
  if (!raw || raw->id || raw->result || !raw->method || !raw->method->starts_with(kEventMethodPrefix) ||
      !reader.params_text()) {
    return std::nullopt;
  }
  auto params = read_event_params(*reader.params_text(), kDefaultJsonDepthLimit - 1);
  if (!params) return std::nullopt;
  return Notification{std::move(*raw->method), std::nullopt, std::move(*params)};
}

Result<RawMessage> decode_raw_message_in_full(std::string_view line) {
  auto parsed = StrictDocument::parse(line);
  if (!parsed) return fail(fmt::format(kJsonParseError, parsed.error()));
  const Json& root = parsed->root();
  auto decode = [&]() -> Result<RawMessage> {
    RawMessage raw;
    raw.null_result = result_written_as_null(root);  // before `result` is moved out
    TRY(read_record(JsonNode(root, &*parsed), kRecordName,
                    {field("id", raw.id), field("method", raw.method),
                     field("params", raw.params, take_value),
                     field("error", raw.error, read_error_detail),
                     field("result", raw.result, take_value)},
                    kMessageReading));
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

Result<IncomingMessage> read_incoming_line(std::string_view line) {
  if (auto event = decode_event_line(line)) return std::move(*event);
  return parse_incoming_line(line);
}

std::string_view log_head(std::string_view line) {
  return line.substr(0, floor_char_boundary(line, kLogHeadBytes));
}

std::string logged_line(std::string_view line) {
  if (line.size() <= kLoggedLineBytes) return std::string(line);
  const std::string_view head = line.substr(0, floor_char_boundary(line, kLoggedLineBytes));
  return fmt::format("{} ...[{} more bytes]", head, line.size() - head.size());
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

void LinkStop::trigger() {
  const std::uint64_t one = 1;
  // The only failure is a counter already at its maximum, which is already triggered.
  (void)write_all(fd_.get(), std::string_view(reinterpret_cast<const char*>(&one), sizeof one));
}

// ---- ProcessLink ----------------------------------------------------------------------------------

ProcessLink::ProcessLink(int stdin_fd, std::shared_ptr<std::atomic<bool>> closed,
                         std::shared_ptr<LinkStop> stop)
    : stdin_fd_(stdin_fd), closed_(std::move(closed)), stop_(std::move(stop)) {
  if (stdin_fd_.valid()) set_nonblocking(stdin_fd_.get());
}

ProcessLink::~ProcessLink() = default;

bool ProcessLink::is_closed() const { return closed_->load(); }

void ProcessLink::mark_closed() { closed_->store(true); }

void ProcessLink::close_stdin() {
  std::lock_guard lock(stdin_mutex_);
  stdin_fd_ = UniqueFd();
}

Status ProcessLink::write_line(std::string_view line) {
  std::lock_guard lock(stdin_mutex_);
  if (!stdin_fd_.valid()) return fail(os_error_text(EPIPE));
  const int fd = stdin_fd_.get();
  return write_all(fd, line, [&] { return wait_ready(fd, POLLOUT, stop_.get()); });
}

Status ProcessLink::write_request(std::uint64_t id, std::string_view method,
                                  const std::optional<Json>& params) {
  if (is_closed()) return fail(std::string(kProcessClosed));
  std::string line = request_line(id, method, params);
  log_protocol_line("SEND", std::string_view(line).substr(0, line.size() - 1));
  if (auto written = write_line(line); !written) {
    return fail(fmt::format(kWriteStdinFailed, written.error()));
  }
  return ok();
}

Status ProcessLink::write_response(std::uint64_t id, const Json& result) {
  if (is_closed()) return fail(std::string(kProcessClosed));
  std::string line = response_line(id, result);
  log_protocol_line("SEND-RESP", std::string_view(line).substr(0, line.size() - 1));
  if (auto written = write_line(line); !written) {
    return fail(fmt::format(kWriteResponseFailed, written.error()));
  }
  return ok();
}

// ---- Readers --------------------------------------------------------------------------------------

bool deliver_answer(PendingRequests& pending, IncomingMessage& message) {
  if (auto* answer = std::get_if<Response>(&message)) {
    pending.deliver(answer->id, Reply(std::move(answer->result)));
    return true;
  }
  if (auto* failure = std::get_if<ErrorResponse>(&message)) {
    pending.deliver(failure->id, std::unexpected(RequestFailure{FailureKind::AgentError,
                                                                std::move(failure->error.message)}));
    return true;
  }
  return false;
}

void read_stdout_messages(int stdout_fd, std::shared_ptr<std::atomic<bool>> closed,
                          runtime::MpscSender<IncomingMessage> sender,
                          std::shared_ptr<LinkStop> stop, std::optional<AnswerShortcut> shortcut) {
  log::debug(kLogTarget, "[vestomar-process] stdout-reader:start");
  // The messages of one read go over together: when the agent writes faster than the event loop
  // takes its messages, the loop wakes once per read instead of once per message.
  std::deque<IncomingMessage> batch;
  std::uint64_t handed_over = 0;
  ReaderRoute* route = shortcut ? shortcut->route.get() : nullptr;
  const auto hand_over = [&] {
    if (route) route->flush();
    const std::size_t count = batch.size();
    if (batch.empty() || sender.send_all(batch)) {
      handed_over += count;
      return true;
    }
    log::warn(kLogTarget, "[vestomar-process] stdout-reader:receiver-dropped");
    return false;
  };
  // Nothing read before `message` is still on its way through the loop.
  const auto loop_is_idle = [&] {
    return shortcut && batch.empty() && shortcut->routed->load(std::memory_order_acquire) == handed_over;
  };
  const auto on_line = [&](std::string_view line) {
    log_protocol_line("RECV", line);
    if (trim_unicode(line).empty()) return true;
    auto message = read_incoming_line(line);
    if (!message) {
      log::warn(kLogTarget, "[vestomar-process] stdout-reader:parse-failed {} | line: {}",
                message.error(), log_head(line));
      return true;
    }
    const bool idle = loop_is_idle();
    if (idle && route && route->route(*message)) return true;
    // What the route kept was read before this message and goes out before it is routed.
    if (route) route->flush();
    if (idle && deliver_answer(*shortcut->pending, *message)) return true;
    batch.push_back(std::move(*message));
    return true;
  };
  read_lines(stdout_fd, stop.get(), on_line, hand_over);
  if (route) route->flush();
  batch.clear();
  shortcut.reset();
  closed->store(true);
  log::debug(kLogTarget, "[vestomar-process] stdout-reader:done");
  sender = {};
}

void read_stderr_lines(int stderr_fd, std::shared_ptr<LinkStop> stop) {
  log::debug(kLogTarget, "[vestomar-process] stderr-reader:start");
  read_lines(
      stderr_fd, stop.get(),
      [](std::string_view line) {
        log::error(kLogTarget, "[vestomar] STDERR {}", line);
        return true;
      },
      [] { return true; });
  log::debug(kLogTarget, "[vestomar-process] stderr-reader:done");
}

}  // namespace dravnel::vestomar
