/*
 * Drives a VestomarClient over pipes while the test thread plays the agent, reading the JSON lines
 * the client sends and writing back answers, events and server requests. A request blocks until it
 * is settled, so where the agent has to act in between, it runs on another thread and its outcome
 * is collected through a future. Reading the sent message first gives the test the id to answer
 * and proves that the request has left. The tests cover matching answers to requests, failure when
 * either side closes, and the order among answers, events and server requests.
 */
#include "vestomar/client.h"

#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/child_process.h"
#include "support/pipe_agent.h"
#include "utils/os_error.h"

namespace dravnel::vestomar {
namespace {

using namespace std::chrono_literals;
using testing::PipeAgent;

class ClientOverPipes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process.
    // Ignored, the write fails with EPIPE, as WriteFailureIsALinkFailure expects.
    runtime::ignore_sigpipe();
    client = VestomarClient::start(agent.client_pipes(), nullptr);
  }
  void TearDown() override { client.reset(); }

  // Starts a request on its own thread so that the test can answer it. The arguments are captured
  // by value because the caller's temporaries may be gone before the thread runs. The captured
  // `this` means the future has to finish before the fixture is torn down; a future from
  // std::async waits for that in its destructor.
  std::future<RequestOutcome> send_async(std::string method, std::optional<Json> params = std::nullopt,
                                         std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    return std::async(std::launch::async, [this, method, params, limit] {
      return client->send_request(method, params, limit);
    });
  }

  // Declared before `client`, so it is destroyed after it.
  PipeAgent agent;
  std::shared_ptr<VestomarClient> client;
};

RequestOutcome link_failure(std::string_view text) {
  return std::unexpected(RequestFailure{FailureKind::LinkFailure, std::string(text)});
}

TEST_F(ClientOverPipes, IdsCountFromOneAcrossMethods) {
  auto first = send_async("initialize", Json{{"clientInfo", {{"name", "dravnel"}}}});
  EXPECT_EQ(agent.next_message(),
            (Json{{"id", 1}, {"method", "initialize"}, {"params", {{"clientInfo", {{"name", "dravnel"}}}}}}));
  agent.reply(1, Json::object());
  EXPECT_EQ(first.get(), RequestOutcome(Json::object()));
  auto second = send_async("getUserAgent");
  // Without parameters the "params" member is left out, not sent as null.
  EXPECT_EQ(agent.next_message(), (Json{{"id", 2}, {"method", "getUserAgent"}}));
  agent.reply(2, Json{{"userAgent", "x"}});
  EXPECT_EQ(second.get(), RequestOutcome(Json{{"userAgent", "x"}}));
  EXPECT_EQ(client->next_request_id(), 3u);
}

TEST_F(ClientOverPipes, AnswersOutOfOrderReachTheirOwnRequests) {
  auto a = send_async("a");
  auto first = agent.next_message();
  auto b = send_async("b");
  auto second = agent.next_message();
  auto id_of = [](const Json& m, std::string_view method) {
    return m["method"] == method ? m["id"].get<std::uint64_t>() : 0;
  };
  // id_of gives 0 for a message of another method, and ids start at 1, so exactly one term counts.
  // With ids 1 and 2, id_a is 1 + 0 and id_b is 0 + 2.
  std::uint64_t id_a = id_of(first, "a") + id_of(second, "a");
  std::uint64_t id_b = id_of(first, "b") + id_of(second, "b");
  // The later request is answered first, so matching by arrival order would hand this result to
  // `a`.
  agent.reply(id_b, Json("for b"));
  EXPECT_EQ(b.get(), RequestOutcome(Json("for b")));
  agent.write(dump_compact(Json{{"id", id_a}, {"error", {{"code", -1}, {"message", "agent said no"}}}}) + "\n");
  EXPECT_EQ(a.get(), RequestOutcome(std::unexpected(RequestFailure{FailureKind::AgentError, "agent said no"})));
}

TEST_F(ClientOverPipes, AgentErrorIsPassedThroughAsText) {
  auto result = std::async(std::launch::async, [&] { return client->request("newConversation"); });
  auto sent = agent.next_message();
  // The error carries no code here, so a message alone must be enough. request() reports failures
  // as plain text, where send_request() also gives a kind.
  agent.write(dump_compact(Json{{"id", sent["id"]}, {"error", {{"message", "模型不可用: quota"}}}}) + "\n");
  EXPECT_EQ(result.get().error(), "模型不可用: quota");
}

TEST_F(ClientOverPipes, TimedRequestGivesUpAndTheLateAnswerIsDropped) {
  auto started = std::chrono::steady_clock::now();
  auto probe = send_async("getUserAgent", std::nullopt, 100ms);
  auto sent = agent.next_message();
  auto outcome = probe.get();
  // `started` was taken before the request was sent, so the elapsed time cannot come out shorter
  // than the limit.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, FailureKind::TimedOut);
  EXPECT_EQ(map_request_timeout(outcome).error(), kHealthCheckTimedOut);
  // Nobody waits for id 1 any more. This answer must neither break the reader nor satisfy the next
  // request.
  agent.reply(sent["id"].get<std::uint64_t>(), Json{{"userAgent", "late"}});

  auto next = send_async("getUserAgent", std::nullopt, 2s);
  auto sent_next = agent.next_message();
  // An id is not reused after a timeout, which keeps the late answer to 1 from matching this
  // request.
  EXPECT_EQ(sent_next["id"], 2);
  agent.reply(2, Json{{"userAgent", "now"}});
  // map_request_timeout changes the timeout into the health check text and lets a successful
  // result through.
  EXPECT_EQ(map_request_timeout(next.get()), Result<Json>(Json{{"userAgent", "now"}}));
}

TEST_F(ClientOverPipes, AgentEndingItsOutputFailsWaitersAndLaterWrites) {
  auto waiting = send_async("sendUserTurn", Json::object());
  // Waits until the request is on its way. Otherwise the output could close first and the request
  // would fail as a new one, with a different text.
  agent.next_message();
  agent.close_stdout();
  EXPECT_EQ(waiting.get(), link_failure(kConnectionClosed));
  // Checked as soon as the waiter returns, so the client has to be marked closed before it fails
  // its waiters.
  EXPECT_TRUE(client->is_closed());
  EXPECT_EQ(client->request("again").error(), kProcessClosed);
}

TEST_F(ClientOverPipes, CloseFailsWaitersWithTheClosingText) {
  auto waiting = send_async("sendUserTurn", Json::object());
  agent.next_message();
  // Puts an entry straight into the table, so the check below shows that close() empties it.
  client->listeners().lock()->emplace("c1", "sub-1");
  client->close();
  EXPECT_EQ(waiting.get(), link_failure(kClientClosing));
  EXPECT_TRUE(client->listeners().lock()->empty());
  EXPECT_EQ(client->request("after").error(), kProcessClosed);
  client->close();  // a second close does nothing
}

TEST_F(ClientOverPipes, CloseReturnsWhileAWriteIsBlockedOnAFullPipe) {
  // The agent never reads: a big request fills the pipe and its write blocks under the stdin lock.
  std::string big(4 << 20, 'x');
  // 4 << 20 is 4 MiB, far more than a pipe holds by default (64 KiB on Linux), so the write cannot
  // finish without a reader.
  auto blocked = send_async("newConversation", Json{{"baseInstructions", big}});
  // Gives the writer time to fill the pipe and block before close() starts.
  std::this_thread::sleep_for(50ms);
  auto closing = std::async(std::launch::async, [&] { client->close(); });
  ASSERT_EQ(closing.wait_for(5s), std::future_status::ready) << "close must not wait for the writer";
  // close() has to release the stuck writer as well, or this get() would never return.
  auto outcome = blocked.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, FailureKind::LinkFailure);
}

TEST_F(ClientOverPipes, WriteFailureIsALinkFailure) {
  // With the read end gone, the next write fails with EPIPE.
  agent.close_stdin();
  EXPECT_EQ(client->send_request("x", std::nullopt),
            link_failure(fmt::format(kWriteStdinFailed, os_error_text(EPIPE))));
}

TEST_F(ClientOverPipes, AnswersToServerRequests) {
  ASSERT_TRUE(client->respond_to_approval(7, "approved"));
  EXPECT_EQ(agent.next_line(), "{\"id\":7,\"result\":{\"decision\":\"approved\"}}");
  ASSERT_TRUE(client->respond_to_user_input(8, {{"颜色?", "蓝"}, {"Size?", "L"}}));
  // Keys come out in byte order, not in the order given: "S" is 0x53, while the first character of
  // the other key starts with 0xE9.
  EXPECT_EQ(agent.next_line(), "{\"id\":8,\"result\":{\"answers\":{\"Size?\":\"L\",\"颜色?\":\"蓝\"}}}");
  ASSERT_TRUE(client->respond_to_user_input(9, {}));
  EXPECT_EQ(agent.next_line(), "{\"id\":9,\"result\":{\"answers\":{}}}");
}

TEST_F(ClientOverPipes, ServerRequestsAreHandedOutOnce) {
  auto requests = client->take_server_requests();
  ASSERT_TRUE(requests);
  // The receiving end has a single owner; a second call gets nothing.
  EXPECT_FALSE(client->take_server_requests());
  agent.write("{\"id\":4,\"method\":\"requestUserInput\",\"params\":{\"conversationId\":\"c\"}}\n");
  auto got = requests->recv(std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(std::holds_alternative<RoutedServerRequest>(got));
  EXPECT_EQ(std::get<RoutedServerRequest>(got).id, 4u);
  agent.close_stdout();
  // The end of the agent's output closes the channel, so recv() reports Closed without waiting for
  // the deadline.
  EXPECT_EQ(std::get<runtime::RecvError>(requests->recv(std::chrono::steady_clock::now() + 5s)),
            runtime::RecvError::Closed);
}

// A subscriber that does not read loses the oldest events, not the newest. Of 300 events, 44 are
// reported missed and 256 remain, which is the size of the backlog a subscriber can have.
TEST_F(ClientOverPipes, SlowSubscriberLearnsHowManyEventsItMissed) {
  auto slow = client->subscribe_events();
  auto keeping_up = client->subscribe_events();
  auto event_line = [](int n) {
    return dump_compact(Json{{"method", "vestomar/event/d"},
                             {"params", {{"conversationId", "c"}, {"id", "T"}, {"msg", {{"type", "d"}, {"n", n}}}}}}) +
           "\n";
  };
  // Bursts of 100 stay below the backlog of 256. Draining `keeping_up` after each burst keeps it
  // from lagging and also proves that the client has routed all events of the burst before the
  // next one is written.
  for (int chunk = 0; chunk < 3; ++chunk) {
    std::string burst;
    for (int i = chunk * 100; i < (chunk + 1) * 100; ++i) burst += event_line(i);
    agent.write(burst);
    for (int i = chunk * 100; i < (chunk + 1) * 100; ++i) {
      auto got = keeping_up.recv(std::chrono::steady_clock::now() + 5s);
      ASSERT_TRUE(std::holds_alternative<VestomarEvent>(got)) << i;
      EXPECT_EQ(std::get<VestomarEvent>(got).msg["n"], i);
    }
  }
  // The gap is reported once, ahead of the surviving events. Numbers 0 to 43 are lost, so the next
  // event carries 44.
  auto first = slow.recv(std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(std::holds_alternative<runtime::Lagged>(first));
  EXPECT_EQ(std::get<runtime::Lagged>(first).missed, 44u);
  auto next = slow.recv(std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(std::holds_alternative<VestomarEvent>(next));
  EXPECT_EQ(std::get<VestomarEvent>(next).msg["n"], 44);
}

// An answer never overtakes the events the agent wrote before it: once the request has its answer,
// those events are already waiting for every subscriber, whether they came in the same read or in
// earlier ones.
TEST_F(ClientOverPipes, AnswersKeepTheirPlaceAfterEarlierEvents) {
  auto events = client->subscribe_events();
  const std::string event = dump_compact(Json{{"method", "vestomar/event/d"},
                                              {"params", {{"conversationId", "c"}, {"id", "T"}, {"msg", {{"type", "d"}}}}}}) +
                            "\n";
  struct Case {
    const char* name;
    int events;
    bool same_write;
  };
  const Case cases[] = {
      {"answer alone", 0, false},
      {"event and answer in one write", 1, true},
      {"many events and the answer in one write", 300, true},
      {"events written before the answer", 50, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = send_async("m");
    const auto id = agent.next_message()["id"].get<std::uint64_t>();
    std::string before;
    for (int i = 0; i < c.events; ++i) before += event;
    const std::string reply = dump_compact(Json{{"id", id}, {"result", "done"}}) + "\n";
    if (c.same_write) {
      agent.write(before + reply);
    } else {
      agent.write(before);
      agent.write(reply);
    }
    // Once this returns, the loop below may use try_recv() without waiting: an event that is not
    // there yet counts as a failure.
    EXPECT_EQ(answer.get(), RequestOutcome(Json("done")));
    std::uint64_t seen = 0;
    while (true) {
      auto got = events.try_recv();
      if (std::holds_alternative<VestomarEvent>(got)) {
        ++seen;
      } else if (auto* lag = std::get_if<runtime::Lagged>(&got)) {
        // Missed events were delivered too, just overwritten. The case with 300 events exceeds the
        // backlog, and its total comes out right only with the missed count added to the events
        // read.
        seen += lag->missed;
      } else {
        break;
      }
    }
    EXPECT_EQ(seen, std::uint64_t(c.events));
  }
}

// Events may be routed by the reader itself while the loop has nothing queued; a server request
// still sees the task as the events before it left it, not as later events change it, and finds
// those earlier events already sent.
TEST_F(ClientOverPipes, ServerRequestsKeepTheirPlaceAmongEvents) {
  auto requests = client->take_server_requests();
  ASSERT_TRUE(requests);
  // Subscribed before anything is written, because the counts below start from the first event.
  auto events = client->subscribe_events();
  auto task_event = [](std::string_view conversation, std::string_view turn, std::string_view type) {
    return dump_compact(Json{{"method", "vestomar/event/" + std::string(type)},
                             {"params", {{"conversationId", conversation}, {"id", turn}, {"msg", {{"type", type}}}}}}) +
           "\n";
  };
  auto approval = [](int id, std::string_view conversation) {
    return dump_compact(Json{{"id", id}, {"method", "execCommandApproval"},
                             {"params", {{"conversationId", conversation}}}}) +
           "\n";
  };
  struct Case {
    const char* name;
    std::string conversation;
    int padding;      // events of another conversation before the request
    bool same_write;  // the events after the request come in the same write
  };
  const Case cases[] = {
      {"request between two task events", "c1", 0, true},
      {"after a run of events", "c2", 200, true},
      {"later events in a later write", "c3", 20, false},
  };
  // Incremented before use, so the cases send ids 11, 12 and 13. Each case also has its own
  // conversation, so a task left by an earlier case cannot stand in for the expected one.
  int id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = task_event(c.conversation, "T", "task_started");
    // These belong to another conversation and must not disturb the running task of this one.
    for (int i = 0; i < c.padding; ++i) before += task_event("other", "X", "agent_message_delta");
    before += approval(++id, c.conversation);
    const std::string after = task_event(c.conversation, "T", "task_complete");
    if (c.same_write) {
      agent.write(before + after);
    } else {
      agent.write(before);
      agent.write(after);
    }
    auto got = requests->recv(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(std::holds_alternative<RoutedServerRequest>(got));
    const auto& request = std::get<RoutedServerRequest>(got);
    EXPECT_EQ(request.id, std::uint64_t(id));
    // The task has to be attached although its task_complete may already have been routed, which
    // calls for a copy made at the request's place in the stream.
    ASSERT_TRUE(request.running_task);
    EXPECT_EQ(request.running_task->turn_id, "T");
    std::vector<std::string> types;
    while (true) {
      auto ready = events.try_recv();
      auto* event = std::get_if<VestomarEvent>(&ready);
      if (!event) break;
      types.emplace_back(event->msg.type());
    }
    // At least, not exactly: the task_complete written after the request may have arrived already.
    // For "c2" that is 201 or 202 events, still below the backlog of 256, so none are lost.
    ASSERT_GE(types.size(), std::size_t(c.padding + 1));  // sent before the request was
    // Just the last event may be outstanding, and it is waited for with a deadline.
    while (types.size() < std::size_t(c.padding + 2)) {
      auto next = events.recv(std::chrono::steady_clock::now() + 5s);
      ASSERT_TRUE(std::holds_alternative<VestomarEvent>(next));
      types.emplace_back(std::get<VestomarEvent>(next).msg.type());
    }
    ASSERT_EQ(types.size(), std::size_t(c.padding + 2));
    EXPECT_EQ(types.front(), "task_started");
    EXPECT_EQ(types.back(), "task_complete");
  }
}

TEST_F(ClientOverPipes, BroadcastEndsWhenTheClientIsGone) {
  auto events = client->subscribe_events();
  agent.close_stdout();
  client.reset();
  // The subscription outlives the client and ends with Closed instead of waiting forever.
  EXPECT_EQ(std::get<runtime::RecvError>(events.recv(std::chrono::steady_clock::now() + 5s)),
            runtime::RecvError::Closed);
}

TEST_F(ClientOverPipes, TaskWaitersLearnWhenTheClientCloses) {
  auto table = client->lifecycle_table();
  // The version is read before the waiter starts. If close() runs first, the version already
  // differs and wait_changed() has no reason to sleep.
  auto seen = table->change_signal().version();
  auto waiter = std::async(std::launch::async, [&] {
    table->change_signal().wait_changed(seen, std::chrono::steady_clock::now() + 5s);
    return table->change_signal().is_closed();
  });
  client->close();
  EXPECT_TRUE(waiter.get());
}

TEST(PendingRequestsTable, ReplacedSlotIsCancelled) {
  PendingRequests pending;
  auto first = pending.insert(5);
  auto second = pending.insert(5);
  // Inserting the same id again drops the first slot, so its waiter is told Closed and does not
  // hang.
  EXPECT_EQ(std::get<runtime::RecvError>(first.recv()), runtime::RecvError::Closed);
  EXPECT_TRUE(pending.deliver(5, Json(1)));
  // Delivery uses up the slot, so a second answer to the same id finds no taker and the first
  // answer is the one received.
  EXPECT_FALSE(pending.deliver(5, Json(2)));
  EXPECT_EQ(std::get<Reply>(second.recv()), Reply(Json(1)));
}

}  // namespace
}  // namespace dravnel::vestomar
