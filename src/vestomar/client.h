#pragma once
// VestomarClient: the back end's handle on one running agent. Commands send requests through it
// and wait for the matching answers, answer the agent's server requests, subscribe to its events
// and close it. It is shared (std::shared_ptr); the readers and the event loop hold only the parts
// they need, so dropping the last reference kills the agent and ends the event broadcast.
//
// Threads per client: the standard-output reader, the standard-error reader and the event loop.
// Lock order inside the client: the close lock, then the child's lock, then the standard-input
// lock; the pending-request and listener locks are leaves.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "runtime/channels.h"
#include "runtime/child_process.h"
#include "runtime/guarded.h"
#include "utils/json.h"
#include "utils/result.h"
#include "vestomar/jsonrpc.h"
#include "vestomar/pending_requests.h"
#include "vestomar/routed_server_request.h"
#include "vestomar/turn_lifecycle.h"

namespace dravnel::vestomar {

inline constexpr std::string_view kClientClosing = "vestomar client is closing";
inline constexpr std::string_view kHealthCheckTimedOut = "Vestomar health check timed out";
inline constexpr std::string_view kDecisionMember = "decision";
inline constexpr std::string_view kAnswersMember = "answers";

// The pipe ends the client takes over (each closed by the client); stderr_fd may be -1.
struct ClientPipes {
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Conversation id -> subscription id; "" marks a subscription being requested.
using ListenerTable = runtime::Guarded<std::map<std::string, std::string>>;

using RequestOutcome = std::expected<Json, RequestFailure>;

class VestomarClient {
 public:
  // Starts the readers and the event loop over `pipes`. `child` is the agent process, or null when
  // the other end is not a child (an in-process agent).
  static std::shared_ptr<VestomarClient> start(ClientPipes pipes,
                                               std::unique_ptr<runtime::ChildProcess> child);
  // Kills the child if close() has not reaped it, and joins the client's threads.
  ~VestomarClient();
  VestomarClient(const VestomarClient&) = delete;
  VestomarClient& operator=(const VestomarClient&) = delete;

  // Takes the next id, registers the wait, writes the request and waits for its answer, at most
  // `time_limit` when one is given. A late answer finds no slot and is dropped.
  RequestOutcome send_request(std::string_view method, std::optional<Json> params,
                              std::optional<std::chrono::milliseconds> time_limit = std::nullopt);
  // send_request without a time limit; every failure as its text.
  Result<Json> request(std::string_view method, std::optional<Json> params = std::nullopt);
  // Answers a server request with {"decision": decision}.
  Status respond_to_approval(std::uint64_t request_id, std::string_view decision);
  // Answers a server request with {"answers": {...}}.
  Status respond_to_user_input(std::uint64_t request_id,
                               const std::map<std::string, std::string>& answers);
  // Fails the waiting requests with "vestomar client is closing", empties the listener table,
  // kills the agent (its whole process group), then closes its input, reaps it and joins the
  // client's threads. Safe to call more than once and from several threads.
  void close();

  // The id counter (the first id is 1; ids are never reused) and the raw writes, for requests
  // whose answer nobody waits for.
  std::uint64_t next_request_id();
  Status write_request(std::uint64_t id, std::string_view method, const std::optional<Json>& params);
  Status write_response(std::uint64_t id, const Json& result);

  // Every event sent after the call, in order; a receiver that falls more than 256 events behind
  // is told how many it missed.
  runtime::BroadcastReceiver<VestomarEvent> subscribe_events() const;
  TurnLifecycleTable& lifecycle() { return *lifecycle_; }
  std::shared_ptr<TurnLifecycleTable> lifecycle_table() const { return lifecycle_; }
  // The approval and question requests of the agent; handed out once.
  std::optional<runtime::MpscReceiver<RoutedServerRequest>> take_server_requests();
  ListenerTable& listeners() { return *listeners_; }
  std::shared_ptr<ListenerTable> listener_table() const { return listeners_; }

  bool is_closed() const;
  // The agent's process id while it has not been reaped.
  std::optional<int> pid() const;

  // Called once, on the standard-output reader's thread, when the agent ends by itself (not
  // through close()), with how it ended; at once when it has already ended. That end is also
  // logged at error level with the exit status or signal.
  using ExitHandler = std::function<void(const runtime::ExitStatus& status)>;
  void on_unexpected_exit(ExitHandler handler);

 private:
  VestomarClient() = default;
  void shut_down();

  std::shared_ptr<ProcessLink> stdin_writer_;
  struct ChildSlot {
    std::mutex mutex;
    std::unique_ptr<runtime::ChildProcess> process;
    bool reaped = false;
    // Set by close() before it kills the agent: the end that follows is no surprise.
    bool closing = false;
    std::optional<runtime::ExitStatus> ended_by_itself;
    ExitHandler on_exit;
  };
  static void watch_for_exit(ChildSlot& child);
  std::shared_ptr<ChildSlot> child_;
  std::shared_ptr<std::atomic<bool>> closed_;
  std::shared_ptr<PendingRequests> pending_;
  runtime::BroadcastSender<VestomarEvent> events_;
  std::shared_ptr<TurnLifecycleTable> lifecycle_;
  runtime::Guarded<std::optional<runtime::MpscReceiver<RoutedServerRequest>>> server_requests_;
  std::shared_ptr<ListenerTable> listeners_;
  std::atomic<std::uint64_t> next_id_{1};

  std::shared_ptr<LinkStop> stop_;
  std::mutex close_mutex_;
  bool shut_down_ = false;
  std::thread stdout_reader_;
  std::thread stderr_reader_;
  std::thread event_loop_;
};

// "exit status 3", "signal 9 (SIGKILL)".
std::string exit_status_text(const runtime::ExitStatus& status);

// The outcome of a timed request as a text result: an elapsed limit reads
// "Vestomar health check timed out".
Result<Json> map_request_timeout(RequestOutcome outcome);

}  // namespace dravnel::vestomar
