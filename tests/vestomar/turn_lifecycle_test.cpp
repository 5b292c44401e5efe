/*
 * Drives the client's event loop by hand: messages are built as the agent would send them and
 * passed to route_incoming_message, or queued for client_event_loop in the last test. A
 * notification updates the lifecycle record of its conversation and is then broadcast; a server
 * request is queued together with the task running at that moment. LoopFixture owns the far ends
 * of the channels, so each test can look at the table, the events and the queued requests without
 * any thread.
 */
#include "vestomar/turn_lifecycle.h"

#include <gtest/gtest.h>

#include "utils/log.h"
#include "utils/log_memory.h"
#include "vestomar/pending_requests.h"

namespace dravnel::vestomar {
namespace {

using namespace std::chrono_literals;

// The event loop's parts with the far ends kept for the test.
struct LoopFixture {
  runtime::MpscSender<IncomingMessage> incoming_tx;
  // Optional so that a test can destroy the receiver and see what happens to requests when nobody
  // takes them.
  std::optional<runtime::MpscReceiver<RoutedServerRequest>> requests;
  std::optional<runtime::BroadcastReceiver<VestomarEvent>> events;
  EventLoopParts parts;

  LoopFixture() {
    auto [itx, irx] = runtime::mpsc<IncomingMessage>();
    auto [rtx, rrx] = runtime::mpsc<RoutedServerRequest>();
    incoming_tx = std::move(itx);
    requests = std::move(rrx);
    parts = EventLoopParts{std::move(irx), std::make_shared<PendingRequests>(),
                           std::make_shared<TurnLifecycleTable>(),
                           runtime::BroadcastSender<VestomarEvent>(), std::move(rtx)};
    // Subscribes before any message is routed, so that no event is sent ahead of the receiver.
    events = parts.events.subscribe();
  }
  // Usable only while the fixture still holds its parts; after they have been moved into the loop
  // the pointer is empty.
  TurnLifecycleTable& table() { return *parts.lifecycle; }

  void notify(std::string_view conversation, std::string_view turn, std::string_view type) {
    // The turn travels as "id" beside the message, not inside it, and the event's type appears
    // both in the method name and in "msg".
    Json params{{"conversationId", conversation}, {"id", turn}, {"msg", {{"type", type}}}};
    route_incoming_message(Notification{"vestomar/event/" + std::string(type), params}, parts);
  }
  // What the send command does before sending a turn.
  void mark_submitted(std::string_view conversation,
                      std::optional<experts::ExpertRunContext> context = std::nullopt) {
    // The lock is held until the function returns, so no reader sees a record without its
    // generation.
    auto records = table().lock();
    TurnLifecycle record;
    record.state = TaskSubmitted{};
    record.expert_context = std::move(context);
    record.generation = table().next_generation();
    (*records)[std::string(conversation)] = std::move(record);
  }
  // Every result of try_recv that is not an event becomes nullopt, so the caller cannot tell an
  // empty channel from other conditions.
  std::optional<VestomarEvent> next_event() {
    auto got = events->try_recv();
    if (auto* event = std::get_if<VestomarEvent>(&got)) return std::move(*event);
    return std::nullopt;
  }
};

struct Step {
  std::string type;
  std::string turn;
};

// A start binds the record to its turn; an end counts only for that turn. A start for a different
// turn makes the state uncertain, and nothing in these rows leads out of it. For T started, U
// completed, U started, the signals are 1, 0 and 1: the foreign end is ignored and the foreign
// start changes the state, giving 2. Once uncertain, further starts still signal but ends do not.
TEST(TurnLifecycle, Transitions) {
  const struct {
    const char* name;
    bool submitted_first;
    std::vector<Step> steps;
    TaskState expected;
    std::uint64_t signals;
  } cases[] = {
      {"submitted_started_completed", true, {{"task_started", "T"}, {"task_complete", "T"}},
       TaskEnded{"T", Json{{"type", "task_complete"}}}, 2},
      {"aborted_turn_ends_it", true, {{"task_started", "T"}, {"turn_aborted", "T"}},
       TaskEnded{"T", Json{{"type", "turn_aborted"}}}, 2},
      {"end_for_another_turn_keeps_running", true, {{"task_started", "T"}, {"task_complete", "U"}},
       TaskRunning{"T"}, 1},
      {"start_of_another_turn_is_uncertain", true,
       {{"task_started", "T"}, {"task_complete", "U"}, {"task_started", "U"}}, TaskUncertain{}, 2},
      {"uncertain_stays_and_still_signals", true,
       {{"task_started", "T"}, {"task_started", "U"}, {"task_started", "V"}}, TaskUncertain{}, 3},
      {"end_while_submitted_stays_submitted", true, {{"task_complete", "T"}}, TaskSubmitted{}, 0},
      {"abort_without_record_leaves_it_submitted", false, {{"turn_aborted", "T"}}, TaskSubmitted{}, 0},
      {"first_event_makes_the_record", false, {{"task_started", "T"}}, TaskRunning{"T"}, 1},
      {"repeated_start_of_same_turn_unchanged", false, {{"task_started", "T"}, {"task_started", "T"}},
       TaskRunning{"T"}, 1},
      {"start_after_end_of_same_turn_unchanged", false,
       {{"task_started", "T"}, {"task_complete", "T"}, {"task_started", "T"}},
       TaskEnded{"T", Json{{"type", "task_complete"}}}, 2},
      {"start_after_end_of_other_turn_is_uncertain", false,
       {{"task_started", "T"}, {"task_complete", "T"}, {"task_started", "U"}}, TaskUncertain{}, 3},
      {"uncertain_ignores_ends", false,
       {{"task_started", "T"}, {"task_started", "U"}, {"task_complete", "U"}}, TaskUncertain{}, 2},
      {"turn_ids_compare_exactly", false, {{"task_started", "T"}, {"task_complete", "t"}},
       TaskRunning{"T"}, 1},
  };
  for (const auto& c : cases) {
    LoopFixture loop;
    if (c.submitted_first) loop.mark_submitted("c1");
    // Read after the submitted record is in place, so that only the steps are counted.
    std::uint64_t before = loop.table().change_signal().version();
    for (const auto& step : c.steps) loop.notify("c1", step.turn, step.type);
    auto record = lifecycle_snapshot(loop.table(), "c1");
    ASSERT_TRUE(record) << c.name;
    EXPECT_EQ(record->state, c.expected) << c.name;
    // The first record in a fresh table has generation 1, whether the fixture or the first event
    // made it. Later events change that record and must not give it a new generation.
    EXPECT_EQ(record->generation, 1u) << c.name;
    EXPECT_EQ(loop.table().change_signal().version() - before, c.signals) << c.name;
    EXPECT_EQ(has_active_task(loop.table(), "c1"), is_active(c.expected)) << c.name;
    auto running = active_turn(loop.table(), "c1");
    // Only a running state has a turn to report; a submitted task is active but has no turn id
    // yet.
    if (const auto* r = std::get_if<TaskRunning>(&c.expected)) {
      EXPECT_EQ(running, (RunningTask{1, r->turn_id})) << c.name;
    } else {
      EXPECT_FALSE(running) << c.name;
    }
  }
}

TEST(TurnLifecycle, ActiveOnlyUntilTheEnd) {
  LoopFixture loop;
  loop.mark_submitted("c1");
  EXPECT_TRUE(has_active_task(loop.table(), "c1"));
  loop.notify("c1", "T", "task_started");
  EXPECT_TRUE(has_active_task(loop.table(), "c1"));
  loop.notify("c1", "T", "task_complete");
  EXPECT_FALSE(has_active_task(loop.table(), "c1"));
  // A conversation without a record is not active, and asking about it must not create one, which
  // the snapshot after it confirms.
  EXPECT_FALSE(has_active_task(loop.table(), "unknown"));
  EXPECT_FALSE(lifecycle_snapshot(loop.table(), "unknown"));
}

TEST(TurnLifecycle, EventsAreBroadcastWithTheirTurnsExpertContext) {
  LoopFixture loop;
  experts::ExpertRunContext context{"cfg-1", "turn-1", false, std::nullopt};
  loop.mark_submitted("c1", context);
  loop.notify("c1", "T", "agent_message");  // still Submitted: no context
  // The record changes before the event goes out: this start binds the record to T, so its own
  // event already carries the context.
  loop.notify("c1", "T", "task_started");
  loop.notify("c1", "U", "agent_message");  // another turn: no context
  loop.notify("c1", "T", "task_complete");
  std::vector<std::pair<std::string, bool>> seen;
  // Events come out in sending order, so the list also proves that none was lost or reordered. An
  // event without a context compares unequal and is noted as false.
  while (auto event = loop.next_event()) {
    EXPECT_EQ(event->conversation_id, "c1");
    seen.emplace_back(event->msg["type"].get<std::string>() + "/" + event->turn_id,
                      event->expert_context == std::optional(context));
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"agent_message/T", false},
                                                              {"task_started/T", true},
                                                              {"agent_message/U", false},
                                                              {"task_complete/T", true}}));
}

TEST(TurnLifecycle, NotificationShapes) {
  LoopFixture loop;
  // Without a conversation id the event is still broadcast, with an empty id, but its task_started
  // must not create a record under the empty name.
  route_incoming_message(Notification{"vestomar/event/x", Json{{"msg", {{"type", "task_started"}}}}},
                         loop.parts);
  route_incoming_message(Notification{"vestomar/event/y", std::nullopt}, loop.parts);
  route_incoming_message(Notification{"other/method", Json{{"conversationId", "c"}}}, loop.parts);
  // A conversation id that is not text is treated as missing, while the turn id is kept and "msg"
  // passes through even as a plain string.
  route_incoming_message(
      Notification{"vestomar/event/z", Json{{"conversationId", 5}, {"id", "T"}, {"msg", "text"}}},
      loop.parts);
  auto first = loop.next_event();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->conversation_id, "");
  EXPECT_EQ(first->msg, (Json{{"type", "task_started"}}));
  EXPECT_FALSE(lifecycle_snapshot(loop.table(), ""));
  auto second = loop.next_event();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->msg.is_null());
  auto third = loop.next_event();  // the "other/method" notification was not broadcast
  ASSERT_TRUE(third);
  EXPECT_EQ(third->conversation_id, "");
  EXPECT_EQ(third->turn_id, "T");
  EXPECT_EQ(third->msg, Json("text"));
  EXPECT_FALSE(loop.next_event());
}

// The session id is used only when "conversationId" is absent. A present member of the wrong type,
// null included, gives an empty id and not the session's.
TEST(RequestConversationId, MemberRules) {
  const struct {
    const char* name;
    Json params;
    std::string expected;
  } cases[] = {
      {"conversation_id", Json{{"conversationId", "a"}, {"sessionId", "b"}}, "a"},
      {"session_id_fallback", Json{{"sessionId", "b"}}, "b"},
      {"non_text_conversation_id_does_not_fall_back", Json{{"conversationId", 1}, {"sessionId", "b"}}, ""},
      {"null_conversation_id_does_not_fall_back", Json{{"conversationId", nullptr}, {"sessionId", "b"}}, ""},
      {"not_an_object", Json::array({"a"}), ""},
      {"absent", Json(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(request_conversation_id(c.params), c.expected) << c.name;
}

TEST(ServerRequestRouting, RequestsCarryTheRunningTaskOfTheirArrival) {
  LoopFixture loop;
  // Makes the record with generation 1 and turn T, which both requests for "c1" must then carry.
  loop.notify("c1", "T", "task_started");
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink);
  route_incoming_message(ServerRequest{7, "execCommandApproval", Json{{"conversationId", "c1"}}}, loop.parts);
  route_incoming_message(ServerRequest{8, "requestUserInput", Json{{"sessionId", "c1"}}}, loop.parts);
  route_incoming_message(ServerRequest{9, "applyPatchApproval", std::nullopt}, loop.parts);
  route_incoming_message(ServerRequest{10, "demoUnknown", Json::object()}, loop.parts);
  // The sink is global, so it is taken off before the first assertion that could leave the test
  // early.
  log::set_sink(nullptr);

  auto first = loop.requests->try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, 7u);
  EXPECT_EQ(first->method, "execCommandApproval");
  EXPECT_EQ(first->running_task, (RunningTask{1, "T"}));
  auto second = loop.requests->try_recv();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->running_task, (RunningTask{1, "T"}));
  auto third = loop.requests->try_recv();
  ASSERT_TRUE(third);
  // Without params there is no conversation to look up, so there is no running task, yet the
  // request is still queued with null params.
  EXPECT_FALSE(third->running_task);
  EXPECT_TRUE(third->params.is_null());
  // The unknown method was logged and not queued, so three of the four requests arrive.
  EXPECT_FALSE(loop.requests->try_recv());
  EXPECT_TRUE(sink->contains("[vestomar] Unhandled server request: demoUnknown"));

  loop.requests.reset();  // no receiver: requests are dropped
  route_incoming_message(ServerRequest{11, "execCommandApproval", Json::object()}, loop.parts);
}

TEST(EventLoop, AnswersReachTheirSlotsAndTheEndFailsTheRest) {
  LoopFixture loop;
  // A second owner of the table, needed because the parts are given away below.
  auto pending = loop.parts.pending;
  auto answered = pending->insert(1);
  auto refused = pending->insert(2);
  auto waiting = pending->insert(3);
  loop.incoming_tx.send(Response{1, Json{{"ok", true}}});
  loop.incoming_tx.send(ErrorResponse{2, {"agent says no"}});
  loop.incoming_tx.send(Response{99, Json(1)});  // nobody waits: dropped
  // Drops the only sender. The loop runs on this thread and returns once the queue is empty and
  // closed; without this line the test would hang.
  loop.incoming_tx = {};
  client_event_loop(std::move(loop.parts));

  EXPECT_EQ(std::get<Reply>(answered.recv()), Reply(Json{{"ok", true}}));
  EXPECT_EQ(std::get<Reply>(refused.recv()),
            Reply(std::unexpected(RequestFailure{FailureKind::AgentError, "agent says no"})));
  // Request 3 got no answer, so the end of the loop has to fail it; otherwise its caller would
  // wait for ever.
  EXPECT_EQ(std::get<Reply>(waiting.recv()),
            Reply(std::unexpected(RequestFailure{FailureKind::LinkFailure, std::string(kConnectionClosed)})));
  // The sender of this queue was among the parts and is released with them. The deadline of one
  // second keeps a mistake from blocking the test.
  EXPECT_EQ(std::get<runtime::RecvError>(loop.requests->recv(std::chrono::steady_clock::now() + 1s)),
            runtime::RecvError::Closed);
}

}  // namespace
}  // namespace dravnel::vestomar
