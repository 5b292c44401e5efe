/*
 * Follows each conversation's task through the agent's events and routes incoming messages to
 * whoever waits for them. A notification first updates the task table and then becomes an event,
 * so whoever receives the event finds the table already moved on. The reader route and the event
 * loop convert notifications with the same function and can share one table, whose mutex guards
 * the records. Server requests are stamped with the turn running at that moment, read from the
 * same table.
 */
#include "vestomar/turn_lifecycle.h"

#include <deque>
#include <vector>

#include "utils/log.h"
#include "vestomar/pending_requests.h"

namespace dravnel::vestomar {
namespace {

constexpr std::string_view kLogTarget = "dravnel::vestomar::client";

// The member's text moved out of `object` (which is being taken apart), or "".
std::string take_text_or_empty(Json& object, std::string_view name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  // The member stays in the object with its text moved away, so each name can be taken only once.
  return std::move(it->get_ref<std::string&>());
}

// Guards transition(), which treats every type other than kTaskStarted as the end of a turn; a new
// task event needs a branch there too.
bool is_task_event(std::string_view type) {
  return type == kTaskStarted || type == kTaskComplete || type == kTurnAborted;
}

// A request kind has to be listed here to reach the server-request channel; handle_server_request
// only logs the others.
bool is_routed_request(std::string_view method) {
  return method == kExecCommandApproval || method == kApplyPatchApproval ||
         method == kRequestUserInput;
}

// The next state for a task event, or nullopt when the record stays as it is.
std::optional<TaskState> transition(const TaskState& state, std::string_view turn_id,
                                    std::string_view type, const Json& msg) {
  if (type == kTaskStarted) {
    // The send does not know the turn id yet, so the first start after it supplies the id.
    if (std::holds_alternative<TaskSubmitted>(state)) return TaskRunning{std::string(turn_id)};
    if (const auto* running = std::get_if<TaskRunning>(&state)) {
      // A repeated start of the same turn changes nothing, but Running "t1" followed by a start of
      // "t2" gives Uncertain.
      if (running->turn_id == turn_id) return std::nullopt;
      return TaskUncertain{};
    }
    if (const auto* ended = std::get_if<TaskEnded>(&state)) {
      // A late duplicate start must not bring an ended turn back to Running.
      if (ended->turn_id == turn_id) return std::nullopt;
      return TaskUncertain{};
    }
    return TaskUncertain{};  // Uncertain stays Uncertain, and that is still a transition
  }
  // Only the turn that is running can be ended: with "t1" running, a "task_complete" of "t2"
  // leaves the record alone, as does any end event in the other states.
  if (const auto* running = std::get_if<TaskRunning>(&state); running && running->turn_id == turn_id) {
    return TaskEnded{std::string(turn_id), msg};
  }
  return std::nullopt;
}

// The record's expert context when its Running or Ended turn is `turn_id`.
std::optional<experts::ExpertRunContext> expert_context_of_turn(TurnLifecycleTable& table,
                                                                std::string_view conversation_id,
                                                                std::string_view turn_id) {
  // Held until return, because `turn` below points into the record and the context is copied out
  // of it.
  auto records = table.lock();
  auto it = records->find(conversation_id);
  if (it == records->end() || !it->second.expert_context) return std::nullopt;
  const TaskState& state = it->second.state;
  const std::string* turn = nullptr;
  if (const auto* running = std::get_if<TaskRunning>(&state)) turn = &running->turn_id;
  if (const auto* ended = std::get_if<TaskEnded>(&state)) turn = &ended->turn_id;
  // Submitted and Uncertain carry no turn id, so `turn` stays null and the event gets no context.
  if (!turn || *turn != turn_id) return std::nullopt;
  return it->second.expert_context;
}

// The event parts of params read as a value.
EventParams event_params_of_value(Json params) {
  EventParams event;
  event.conversation_id = take_text_or_empty(params, "conversationId");
  // In event params the turn id is the member `id`, not `turnId`. Params that are no object give
  // empty ids and a null msg.
  event.turn_id = take_text_or_empty(params, "id");
  if (params.is_object()) {
    if (auto it = params.find("msg"); it != params.end()) event.msg = EventMsg(std::move(*it));
  }
  return event;
}

// The event a notification becomes, after the task table has seen it; nullopt for other methods.
std::optional<VestomarEvent> event_of_notification(Notification& note, TurnLifecycleTable& lifecycle) {
  if (!note.method.starts_with(kEventMethodPrefix)) return std::nullopt;
  // Prefers the event parts already read into `note.event` and falls back to the generic params.
  // Both are moved from, so a notification can be converted only once.
  EventParams params = note.event ? std::move(*note.event)
                                  : event_params_of_value(note.params ? std::move(*note.params) : Json());
  VestomarEvent event{std::move(params.conversation_id), std::move(params.turn_id), std::nullopt,
                      std::move(params.msg)};
  const std::string_view type = event.msg.type();
  // An event without a conversation or turn id still goes out, but cannot touch the table.
  if (!event.conversation_id.empty() && !event.turn_id.empty() && is_task_event(type)) {
    lifecycle.apply_task_event(event.conversation_id, event.turn_id, type, event.msg.value());
  }
  // Has to follow the table update: on "task_started" the record has just gone from Submitted to
  // Running with this turn id, and looking earlier would find no turn and lose the context of the
  // first event.
  event.expert_context = expert_context_of_turn(lifecycle, event.conversation_id, event.turn_id);
  return event;
}

// Gathers events in `kept_` until flush() hands them on together. `kept_` has no lock, so calls on
// one object must not overlap.
class ReaderEventRoute final : public ReaderRoute {
 public:
  ReaderEventRoute(std::shared_ptr<TurnLifecycleTable> lifecycle,
                   runtime::BroadcastSender<VestomarEvent> events)
      : lifecycle_(std::move(lifecycle)), events_(std::move(events)) {}

  bool route(IncomingMessage& message) override {
    auto* note = std::get_if<Notification>(&message);
    if (!note) return false;
    // A notification outside the event prefix yields no event but still counts as taken, so true
    // is returned for it as well.
    if (auto event = event_of_notification(*note, *lifecycle_)) kept_.push_back(std::move(*event));
    return true;
  }

  void flush() override {
    if (!kept_.empty()) events_.send_all(kept_);
  }

 private:
  std::shared_ptr<TurnLifecycleTable> lifecycle_;
  runtime::BroadcastSender<VestomarEvent> events_;
  std::vector<VestomarEvent> kept_;
};

void handle_server_request(ServerRequest& request, EventLoopParts& parts) {
  if (!is_routed_request(request.method)) {
    log::error(kLogTarget, "[vestomar] Unhandled server request: {}", request.method);
    return;
  }
  RoutedServerRequest routed;
  routed.method = std::move(request.method);
  routed.params = request.params ? std::move(*request.params) : Json();
  // Reads the params from `routed`, since those of `request` have been moved away by now. The
  // result is empty unless the conversation's record is Running.
  routed.running_task = active_turn(*parts.lifecycle, request_conversation_id(routed.params));
  routed.id = request.id;
  parts.server_requests.send(std::move(routed));  // no receiver: the request is dropped
}

}  // namespace

bool is_active(const TaskState& state) { return !std::holds_alternative<TaskEnded>(state); }

// fetch_add returns the value before the addition, so the calls give 1, 2, 3 and so on. It takes
// no mutex, which lets apply_task_event call it while holding the table lock.
std::uint64_t TurnLifecycleTable::next_generation() { return generation_.fetch_add(1); }

void TurnLifecycleTable::apply_task_event(std::string_view conversation_id, std::string_view turn_id,
                                          std::string_view type, const Json& msg) {
  // Remembered so that the signal is sent after the lock is released; a woken waiter can then take
  // the lock at once.
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    auto it = records_.find(conversation_id);
    // An unknown conversation starts as Submitted, so its "task_started" reaches Running within
    // this same call. Making the record is not signalled by itself, only a transition is.
    if (it == records_.end()) {
      TurnLifecycle record;
      record.state = TaskSubmitted{};
      record.generation = next_generation();
      it = records_.emplace(std::string(conversation_id), std::move(record)).first;
    }
    if (auto next = transition(it->second.state, turn_id, type, msg)) {
      it->second.state = std::move(*next);
      changed = true;
    }
  }
  if (changed) signal_.notify();
}

std::optional<TurnLifecycleSnapshot> lifecycle_snapshot(TurnLifecycleTable& table,
                                                        std::string_view conversation_id) {
  auto records = table.lock();
  auto it = records->find(conversation_id);
  if (it == records->end()) return std::nullopt;
  // Copies the whole record, including the message of an ended turn, so the caller can read it
  // without the lock; later changes do not show in it.
  return it->second;
}

bool has_active_task(TurnLifecycleTable& table, std::string_view conversation_id) {
  auto records = table.lock();
  auto it = records->find(conversation_id);
  return it != records->end() && is_active(it->second.state);
}

// Narrower than has_active_task: a Submitted or Uncertain record counts as active there but gives
// nullopt here, as it has no turn to name.
std::optional<RunningTask> active_turn(TurnLifecycleTable& table, std::string_view conversation_id) {
  auto records = table.lock();
  auto it = records->find(conversation_id);
  if (it == records->end()) return std::nullopt;
  const auto* running = std::get_if<TaskRunning>(&it->second.state);
  if (!running) return std::nullopt;
  return RunningTask{it->second.generation, running->turn_id};
}

std::string request_conversation_id(const Json& params) {
  if (!params.is_object()) return {};
  auto it = params.find("conversationId");
  if (it == params.end()) it = params.find("sessionId");
  if (it == params.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::shared_ptr<ReaderRoute> reader_event_route(std::shared_ptr<TurnLifecycleTable> lifecycle,
                                                runtime::BroadcastSender<VestomarEvent> events) {
  return std::make_shared<ReaderEventRoute>(std::move(lifecycle), std::move(events));
}

void route_incoming_message(IncomingMessage message, EventLoopParts& parts) {
  std::visit(
      [&](auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Response> || std::is_same_v<T, ErrorResponse>) {
          // Passes the whole variant, not `m`, so one call serves both kinds of answer. `m` refers
          // into `message` and must not be used after it.
          deliver_answer(*parts.pending, message);
        } else if constexpr (std::is_same_v<T, Notification>) {
          if (auto event = event_of_notification(m, *parts.lifecycle)) parts.events.send(std::move(*event));
        } else {
          handle_server_request(m, parts);
        }
      },
      message);
}

void client_event_loop(EventLoopParts parts) {
  // Everything queued is taken at once and routed in arrival order. The events of a run of
  // notifications go to the broadcast together; any other message first sends the events before
  // it, so that answers and requests keep their place among the events.
  std::deque<IncomingMessage> messages;
  std::vector<VestomarEvent> events;
  // recv_all returns true once the channel has ended, which leaves the loop.
  while (!parts.incoming.recv_all(messages)) {
    for (IncomingMessage& message : messages) {
      if (auto* note = std::get_if<Notification>(&message)) {
        if (auto event = event_of_notification(*note, *parts.lifecycle)) events.push_back(std::move(*event));
        continue;
      }
      // With N1, N2, R, N3 queued, N1 and N2 are sent here before R is routed, and N3 follows
      // after the loop. Without this call R would overtake them.
      parts.events.send_all(events);
      route_incoming_message(std::move(message), parts);
    }
    parts.events.send_all(events);
    // Added only after the whole batch is routed and its events are sent, so a thread that reads
    // the new count with acquire order also sees those effects. It must precede clear(), which
    // resets the size.
    if (parts.routed) parts.routed->fetch_add(messages.size(), std::memory_order_release);
    messages.clear();
  }
  // No answer can arrive any more, so requests still waiting are failed here rather than left to
  // wait forever.
  parts.pending->fail_all(kConnectionClosed);
}

}  // namespace dravnel::vestomar
