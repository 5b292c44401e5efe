#pragma once
// Each conversation's task as the agent's events show it, and the client's event loop that keeps
// it: answers go to their waiting requests, "vestomar/event/..." notifications to the event
// broadcast, and approval and question requests to the server-request channel.
//
// Per conversation: no record -> Submitted (the send command writes it, or the first task event
// makes it) -> Running{turn} on "task_started" -> Ended{turn, msg} on "task_complete" or
// "turn_aborted" of the same turn -> Submitted on the next send. Events that contradict the record
// make it Uncertain, which stays until the agent is started again.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "experts/run_context.h"
#include "runtime/change_signal.h"
#include "runtime/channels.h"
#include "utils/json.h"
#include "vestomar/jsonrpc.h"
#include "vestomar/routed_server_request.h"

namespace dravnel::vestomar {

class PendingRequests;

inline constexpr std::string_view kTaskStarted = "task_started";
inline constexpr std::string_view kTaskComplete = "task_complete";
inline constexpr std::string_view kTurnAborted = "turn_aborted";
inline constexpr std::string_view kExecCommandApproval = "execCommandApproval";
inline constexpr std::string_view kApplyPatchApproval = "applyPatchApproval";
inline constexpr std::string_view kRequestUserInput = "requestUserInput";
inline constexpr std::string_view kConnectionClosed = "Vestomar connection closed";

// One routed agent event.
struct VestomarEvent {
  std::string conversation_id;
  std::string turn_id;
  std::optional<experts::ExpertRunContext> expert_context;
  EventMsg msg;  // the agent's event with its `type`; null when absent
};

struct TaskSubmitted {
  bool operator==(const TaskSubmitted&) const = default;
};
struct TaskRunning {
  std::string turn_id;
  bool operator==(const TaskRunning&) const = default;
};
struct TaskEnded {
  std::string turn_id;
  Json msg;  // the event that ended the turn
  bool operator==(const TaskEnded& other) const {
    return turn_id == other.turn_id && json_equal(msg, other.msg);
  }
};
struct TaskUncertain {
  bool operator==(const TaskUncertain&) const = default;
};
using TaskState = std::variant<TaskSubmitted, TaskRunning, TaskEnded, TaskUncertain>;

// Submitted, Running and Uncertain count as an active task.
bool is_active(const TaskState& state);

// Where an expert task's records begin in its rollout file.
struct HistoryCheckpoint {
  std::string rollout_path;
  std::uint64_t offset = 0;
  bool operator==(const HistoryCheckpoint&) const = default;
};

struct TurnLifecycle {
  std::optional<experts::ExpertRunContext> expert_context;
  std::optional<HistoryCheckpoint> history_checkpoint;
  TaskState state;
  std::uint64_t generation = 0;
};
using TurnLifecycleSnapshot = TurnLifecycle;

// The per-client table. Its lock is a plain lock held only for a check, a copy or an update, never
// across a wait. The send command writes Submitted records through lock() and signals with
// change_signal(); waiters watch change_signal(), which is closed when the client goes away.
class TurnLifecycleTable {
 public:
  using Map = std::map<std::string, TurnLifecycle, std::less<>>;

  class Lock {
   public:
    Map& operator*() { return *map_; }
    Map* operator->() { return map_; }

   private:
    friend class TurnLifecycleTable;
    Lock(std::mutex& mutex, Map* map) : lock_(mutex), map_(map) {}
    std::unique_lock<std::mutex> lock_;
    Map* map_;
  };

  Lock lock() { return Lock(mutex_, &records_); }
  // The next generation number (the first is 1).
  std::uint64_t next_generation();
  runtime::ChangeSignal& change_signal() { return signal_; }

  // Applies a task event of (conversation, turn) under the lock; signals each transition.
  void apply_task_event(std::string_view conversation_id, std::string_view turn_id,
                        std::string_view type, const Json& msg);

 private:
  std::mutex mutex_;
  Map records_;
  std::atomic<std::uint64_t> generation_{1};
  runtime::ChangeSignal signal_;
};

std::optional<TurnLifecycleSnapshot> lifecycle_snapshot(TurnLifecycleTable& table,
                                                        std::string_view conversation_id);
bool has_active_task(TurnLifecycleTable& table, std::string_view conversation_id);
// (generation, turn id) while the record is Running.
std::optional<RunningTask> active_turn(TurnLifecycleTable& table, std::string_view conversation_id);

// The conversation a server request belongs to: `conversationId` when params has it, else
// `sessionId`; the member's text, or "" (a `conversationId` that is not text does not fall back).
std::string request_conversation_id(const Json& params);

// What the event loop works with; it holds no reference to the client itself, so that dropping
// the client ends the broadcast.
struct EventLoopParts {
  runtime::MpscReceiver<IncomingMessage> incoming;
  std::shared_ptr<PendingRequests> pending;
  std::shared_ptr<TurnLifecycleTable> lifecycle;
  runtime::BroadcastSender<VestomarEvent> events;
  runtime::MpscSender<RoutedServerRequest> server_requests;
  // When set, counted up by the messages of each batch once they are routed (AnswerShortcut).
  std::shared_ptr<std::atomic<std::uint64_t>> routed;
};

// The standard-output reader's share of the loop's work (AnswerShortcut::route): it takes
// notifications, which become events as the loop makes them, and sends the events it kept to
// `events` together.
std::shared_ptr<ReaderRoute> reader_event_route(std::shared_ptr<TurnLifecycleTable> lifecycle,
                                                runtime::BroadcastSender<VestomarEvent> events);

// Handles one message (the loop's body).
void route_incoming_message(IncomingMessage message, EventLoopParts& parts);
// Runs until the incoming channel ends; then fails every waiting request with
// "Vestomar connection closed" and drops its senders.
void client_event_loop(EventLoopParts parts);

}  // namespace dravnel::vestomar
