#pragma once
// The line transport with the agent: one compact JSON value per line in each direction, without
// the "jsonrpc" version member.
//
// Outgoing: a request {"id","method","params"} (params left out when there are none) and the
// answer to a server request {"id","result"}; built values keep their members in byte order.
// Incoming: an object (or an array holding [id, method, params, error, result]) decoded into a
// RawMessage and classified as an IncomingMessage.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/channels.h"
#include "utils/json.h"
#include "utils/result.h"
#include "utils/unique_fd.h"
#include "vestomar/event_msg.h"

namespace dravnel::vestomar {

class PendingRequests;

inline constexpr std::string_view kProcessClosed = "vestomar process is closed";
inline constexpr std::string_view kWriteStdinFailed = "Failed to write to vestomar stdin: {}";
inline constexpr std::string_view kWriteResponseFailed =
    "Failed to write response to vestomar stdin: {}";
inline constexpr std::string_view kUnrecognizedShape = "Unrecognized JSON-RPC message shape";
inline constexpr std::string_view kJsonParseError = "JSON parse error: {}";

// Bytes of a line that fails to decode shown in the log.
inline constexpr std::size_t kLogHeadBytes = 200;
inline constexpr std::size_t kReadBufferBytes = 8192;
// Bytes of a sent or received line written to the log; the rest is left out with a mark.
inline constexpr std::size_t kLoggedLineBytes = 4096;

struct RpcErrorDetail {
  std::string message;
  bool operator==(const RpcErrorDetail&) const = default;
};

struct RawMessage {
  std::optional<std::uint64_t> id;
  std::optional<std::string> method;
  std::optional<Json> params;
  std::optional<RpcErrorDetail> error;
  std::optional<Json> result;
  // `result` was written as null. The agent answers every method with a value, so a null result
  // still completes its request (with null) rather than leaving it waiting for ever.
  bool null_result = false;
};

struct Response {
  std::uint64_t id;
  Json result;
};
struct ErrorResponse {
  std::uint64_t id;
  RpcErrorDetail error;
};
struct ServerRequest {
  std::uint64_t id;
  std::string method;
  std::optional<Json> params;
};
struct Notification {
  std::string method;
  std::optional<Json> params;
  // An agent event read without building its params (params is then empty).
  std::optional<EventParams> event = std::nullopt;
};
using IncomingMessage = std::variant<Response, ErrorResponse, ServerRequest, Notification>;

// Decodes one line (a single JSON value, white space around it allowed). Errors are the log
// reasons: "JSON parse error: ..." or "Unrecognized JSON-RPC message shape". Plain lines take the
// quick way (decode_plain_message); every other line is read in full.
Result<RawMessage> decode_raw_message(std::string_view line);
// The full reading of a line, which decides every case and words every error.
Result<RawMessage> decode_raw_message_in_full(std::string_view line);
// The quick way for the lines the agent writes all the time: one object whose members are `id`
// (digits only), `method` (a string without escapes), `params` and `result` (any value but null),
// each at most once and nothing else. Only `params` and `result` become Json values; the object
// around them is checked and taken apart in place. nullopt for any other line, which the full
// reading then decides: the same lines are accepted, with the same values.
std::optional<RawMessage> decode_plain_message(std::string_view line);
// The quick way for agent event notifications: a plain line without `id` or `result` whose method
// starts with "vestomar/event/"; its params are checked and taken apart by read_event_params
// without becoming a value. nullopt for any other line.
std::optional<Notification> decode_event_line(std::string_view line);
Result<IncomingMessage> classify_message(RawMessage raw);
Result<IncomingMessage> parse_incoming_line(std::string_view line);
// What the standard-output reader reads a line as: parse_incoming_line, except that agent events
// take the quick way of decode_event_line where it applies.
Result<IncomingMessage> read_incoming_line(std::string_view line);

// `line` cut to at most 200 bytes, at a character boundary.
std::string_view log_head(std::string_view line);

// `line` as the SEND / RECV log entries show it: whole up to kLoggedLineBytes, otherwise its head
// cut at a character boundary followed by " ...[N more bytes]".
std::string logged_line(std::string_view line);

// {"id","method","params"} as one line with its line feed.
std::string request_line(std::uint64_t id, std::string_view method, const std::optional<Json>& params);
// {"id","result"} as one line with its line feed.
std::string response_line(std::uint64_t id, const Json& result);

// Wakes the blocking reads and writes of a link so that closing never waits on the agent.
class LinkStop {
 public:
  LinkStop();
  void trigger();
  int fd() const { return fd_.get(); }  // readable once triggered

 private:
  UniqueFd fd_;
};

// The writing side shared by the client and its commands: the agent's standard input behind its
// lock, and the closed flag that the standard-output reader or close sets once and for all.
class ProcessLink {
 public:
  ProcessLink(int stdin_fd, std::shared_ptr<std::atomic<bool>> closed,
              std::shared_ptr<LinkStop> stop);
  ~ProcessLink();
  ProcessLink(const ProcessLink&) = delete;
  ProcessLink& operator=(const ProcessLink&) = delete;

  // Logs "[vestomar] SEND {line}" and writes the line whole.
  Status write_request(std::uint64_t id, std::string_view method, const std::optional<Json>& params);
  // Logs "[vestomar] SEND-RESP {line}" and writes the line whole.
  Status write_response(std::uint64_t id, const Json& result);

  bool is_closed() const;
  void mark_closed();
  // Waits until no write is in progress, then closes the agent's standard input.
  void close_stdin();

 private:
  Status write_line(std::string_view line);

  std::mutex stdin_mutex_;
  UniqueFd stdin_fd_;
  std::shared_ptr<std::atomic<bool>> closed_;
  std::shared_ptr<LinkStop> stop_;
};

// Completes the waiting request of a Response or ErrorResponse; false for other messages.
bool deliver_answer(PendingRequests& pending, IncomingMessage& message);

// Routing that the standard-output reader does on its own thread (see AnswerShortcut).
class ReaderRoute {
 public:
  virtual ~ReaderRoute() = default;
  // Routes `message`, or keeps it to be sent by flush(); false leaves it to the event loop.
  virtual bool route(IncomingMessage& message) = 0;
  // Sends what route() kept, in the order it came.
  virtual void flush() = 0;
};

// Lets the standard-output reader complete a waiting request itself when the event loop has
// routed every message read before the answer: the order stays the agent's, and a request's round
// trip does not wait for the loop to wake up. With `route`, the messages it takes (agent events)
// go the same way under the same condition, so that a stream of events costs no hand-over to the
// loop and no wake-up of it.
struct AnswerShortcut {
  std::shared_ptr<PendingRequests> pending;
  // Messages the event loop has routed, counted up by the loop after each batch.
  std::shared_ptr<std::atomic<std::uint64_t>> routed;
  std::shared_ptr<ReaderRoute> route = nullptr;
};

// The standard-output reader: each decoded line goes to `sender` (or, through `shortcut`, straight
// to its waiting request or its receivers); at the end of the stream, a read error, invalid UTF-8
// or a stop it sets `closed` and drops `sender`. Blocks until then.
void read_stdout_messages(int stdout_fd, std::shared_ptr<std::atomic<bool>> closed,
                          runtime::MpscSender<IncomingMessage> sender,
                          std::shared_ptr<LinkStop> stop,
                          std::optional<AnswerShortcut> shortcut = std::nullopt);
// The standard-error reader: every line is logged at error level as "[vestomar] STDERR {line}".
void read_stderr_lines(int stderr_fd, std::shared_ptr<LinkStop> stop);

}  // namespace dravnel::vestomar
