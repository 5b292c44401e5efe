// The event and approval forwarders, driven in-process: a broadcast or a client over pipes whose
// far end the test plays.
#include <fcntl.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "commands/agent/approval_forwarder.h"
#include "commands/agent/event_forwarder.h"
#include "platform/memory/recording_event_sink.h"
#include "runtime/child_process.h"
#include "support/log_capture.h"
#include "support/pipe_agent.h"
#include "support/temp_dir.h"
#include "utils/log_memory.h"

namespace dravnel::commands::agent {
namespace {

using namespace std::chrono_literals;
using ::dravnel::testing::LogCapture;
using ::dravnel::testing::TempDir;
using ::dravnel::vestomar::PendingApproval;
using ::dravnel::vestomar::RunningTask;
using ::dravnel::vestomar::VestomarEvent;

// Makes a new, empty table behind a shared pointer. Copies of a parts struct then work on the same
// table, so a test can fill or inspect it from outside while the forwarder holds its own copy.
template <class T>
::dravnel::vestomar::SharedGuarded<T> table() {
  return std::make_shared<runtime::Guarded<T>>();
}

// Parses the file one line at a time, each line as one JSON value. A file that does not exist
// gives an empty list, because the first read already fails.
std::vector<Json> rollout_lines(const std::filesystem::path& path) {
  std::vector<Json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(*parse_json(line));
  return lines;
}

// Calls forward_event once per case and checks three independent outcomes: an event in the sink, a
// record in the rollout file and a log line about a missing path. A background conversation gets
// neither event nor record, even for an error whose rollout path is known.
TEST(EventForwarder, ForwardsVisibleEventsAndRecordsAgentErrors) {
  struct Case {
    const char* behaviour;
    std::string conversation;
    Json msg;
    bool background = false;
    bool known_rollout = true;
    bool emitted;
    bool recorded;
    bool missing_path_logged = false;
  };
  // The flags are positional: background, known_rollout, emitted, recorded, missing_path_logged.
  // The reconnect and retry notices have the same type as the recorded stream error and differ
  // only in their message, so the forwarder has to decide by the text. A stream error with no
  // message at all counts as a real error and is recorded.
  const Case cases[] = {
      {"an error is recorded and forwarded", "c", Json{{"type", "error"}, {"message", "quota"}}, false, true, true, true},
      {"a reconnect notice is only forwarded", "c", Json{{"type", "stream_error"}, {"message", "Reconnecting... 1/5"}},
       false, true, true, false},
      {"a retry notice is only forwarded", "c", Json{{"type", "stream_error"}, {"message", "Retrying... 2/5"}},
       false, true, true, false},
      {"another stream error is recorded", "c", Json{{"type", "stream_error"}, {"message", "stream closed"}},
       false, true, true, true},
      {"a stream error without a message is recorded", "c", Json{{"type", "stream_error"}}, false, true, true, true},
      {"ordinary events are not recorded", "c", Json{{"type", "agent_message"}, {"message", "hi"}}, false, true, true,
       false},
      {"background conversations get nothing", "c", Json{{"type", "error"}}, true, true, false, false},
      {"an error without a known rollout is logged", "c", Json{{"type", "error"}}, false, false, true, false, true},
      {"an error without a conversation is only forwarded", "", Json{{"type", "error"}}, false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    // Folder, log, sink and tables are new for each case, so a file or log line left by an earlier
    // case cannot satisfy or break a later check.
    TempDir dir;
    LogCapture logs;
    auto sink = std::make_shared<platform::RecordingEventSink>();
    EventForwarderParts parts{sink, table<std::set<std::string>>(), table<std::map<std::string, std::string>>()};
    const auto rollout = dir / "rollout.jsonl";
    if (c.background) parts.background_conversations->lock()->insert(c.conversation);
    // Only the path is registered; the file itself is not created. If it exists after the call,
    // the forwarder wrote it.
    if (c.known_rollout) parts.rollout_paths->lock()->emplace(c.conversation, rollout.string());

    forward_event(VestomarEvent{c.conversation, "turn-1", std::nullopt, c.msg}, parts);

    auto emitted = sink->events();
    ASSERT_EQ(emitted.size(), c.emitted ? 1u : 0u);
    if (c.emitted) {
      EXPECT_EQ(emitted[0].event, "vestomar-event");
      // Comparing the dumped text also pins the order of the keys: conversationId, turnId, msg.
      // Comparing the parsed values by key would not show a change of order as plainly.
      EXPECT_EQ(dump_compact(emitted[0].payload),
                dump_compact(OrderedJson{{"conversationId", c.conversation}, {"turnId", "turn-1"},
                                         {"msg", to_ordered(c.msg)}}));
    }
    EXPECT_EQ(std::filesystem::exists(rollout), c.recorded);
    if (c.recorded) {
      auto lines = rollout_lines(rollout);
      ASSERT_EQ(lines.size(), 1u);
      const Json& record = lines[0];
      EXPECT_TRUE(record["timestamp"].is_string());
      // The timestamp differs on each run, so it is copied from the record once it is known to be
      // a string. Everything else is compared as a whole object, so an extra or missing field
      // fails too.
      Json expected{{"conversationId", c.conversation}, {"debugSource", "dravnel_host"}, {"payload", c.msg},
                    {"timestamp", record["timestamp"]}, {"turnId", "turn-1"}, {"type", "event_msg"}};
      EXPECT_EQ(record, expected);
    }
    EXPECT_EQ(logs->contains("[vestomar-rollout-debug] missing rollout path session=c type=error"),
              c.missing_path_logged);
  }
}

TEST(EventForwarder, ExpertContextLeadsThePayload) {
  auto sink = std::make_shared<platform::RecordingEventSink>();
  EventForwarderParts parts{sink, table<std::set<std::string>>(), table<std::map<std::string, std::string>>()};
  experts::ExpertRunContext context{"cfg-1", "lt-1", false, std::nullopt};
  forward_event(VestomarEvent{"c", "t", context, Json{{"type", "task_started"}}}, parts);
  auto payload = sink->events().at(0).payload;
  // The payload keeps insertion order, so this shows that the context was inserted before the
  // other fields. In a JSON object with sorted keys, conversationId would come first.
  EXPECT_EQ(payload.begin().key(), "expertContext");
  EXPECT_EQ(dump_compact(payload["expertContext"]), dump_compact(experts::expert_run_context_record(context)));
}

// A page that does not take events for a while.
class StalledSink : public platform::EventSink {
 public:
  // Blocks the calling forwarder thread until the future is ready. After that a shared future
  // stays ready, so later calls pass straight through to the recording sink.
  void emit(std::string_view event, const OrderedJson& payload) override {
    stalled_.wait();
    recorded_.emit(event, payload);
  }
  // Has to be given a valid future before the forwarder starts, since waiting on a
  // default-constructed one is undefined behaviour.
  std::shared_future<void> stalled_;
  platform::RecordingEventSink recorded_;
};

// Holds the sink back while 300 events are sent, so the forwarder's subscription overruns. The
// forwarder must log the gap, carry on with what is still available and end normally when the
// sender is destroyed.
TEST(EventForwarder, GoesOnAfterFallingBehind) {
  LogCapture logs;
  std::promise<void> release;
  auto sink = std::make_shared<StalledSink>();
  sink->stalled_ = release.get_future().share();
  auto sender = std::make_unique<runtime::BroadcastSender<VestomarEvent>>();
  EventForwarderParts parts{sink, table<std::set<std::string>>(), table<std::map<std::string, std::string>>()};
  // The subscription is taken on this thread before the first send, so a slow thread start cannot
  // lose events. The thread gets its own copy of parts, which still points to the same sink.
  std::thread forwarder(event_forwarder, sender->subscribe(), parts);
  for (int i = 0; i < 300; ++i) {
    sender->send(VestomarEvent{"c", "t", std::nullopt, Json{{"type", "agent_message_delta"}, {"n", i}}});
  }
  // Must come after the loop, so that the forwarder falls behind, and before the join, which would
  // otherwise wait forever for a forwarder stuck in emit.
  release.set_value();
  sender.reset();  // the client is gone: the forwarder ends once it has caught up
  forwarder.join();
  auto events = sink->recorded_.events();
  ASSERT_FALSE(events.empty());
  // Numbers 0 to 299 were sent. Fewer than 300 arrivals prove that some were skipped, and a last
  // number of 299 proves that the newest one was not.
  EXPECT_LT(events.size(), 300u);
  EXPECT_EQ(events.back().payload["msg"]["n"], 299) << "the events after the gap still arrive";
  EXPECT_TRUE(logs->contains("[vestomar-command] events:lagged missed="));
}

class ApprovalRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::ignore_sigpipe();
    client = ::dravnel::vestomar::VestomarClient::start(agent.client_pipes(), nullptr);
    parts = {sink, table<std::set<std::string>>(), table<std::map<std::uint64_t, PendingApproval>>(), client,
             client->lifecycle_table()};
    parts.background_conversations->lock()->insert("background");
    // The record says that turn T of generation 7 is running in "visible". The routing cases below
    // compare the task noted in each request with this pair. The guard is held until SetUp
    // returns.
    auto records = client->lifecycle().lock();
    (*records)["visible"] = {std::nullopt, std::nullopt, ::dravnel::vestomar::TaskRunning{"T"}, 7};
  }
  // Also runs after a test that has closed the client itself, so close() has to bear a second
  // call.
  void TearDown() override { client->close(); }

  ::dravnel::vestomar::testing::PipeAgent agent;
  std::shared_ptr<::dravnel::vestomar::VestomarClient> client;
  std::shared_ptr<platform::RecordingEventSink> sink = std::make_shared<platform::RecordingEventSink>();
  ApprovalForwarderParts parts;
};

// Sends each request through route_server_request, with one client and one set of tables for the
// whole run. A refused request is answered to the agent at once and leaves no trace; a kept one is
// stored under its id and emitted as an event, without an answer.
TEST_F(ApprovalRouting, RefusesBackgroundAndStaleRequestsAndKeepsTheRest) {
  struct Case {
    const char* behaviour;
    std::string method;
    Json params;
    // The task that was running when the request arrived, as generation and turn. Against the
    // record {7, "T"}, both {7, "S"} and {6, "T"} are stale and refused. An empty value gives
    // nothing to compare, and the request is kept.
    std::optional<RunningTask> running;
    std::optional<Json> answer;  // what the agent receives; nullopt: the request is kept
  };
  const Json denied{{"decision", "denied"}};
  // The form of a refusal depends on the method: approvals get a denied decision, questions get an
  // empty answers object. The conversation may be named by conversationId or by sessionId, and the
  // background question uses the latter.
  const Case cases[] = {
      {"a background command approval", "execCommandApproval", Json{{"conversationId", "background"}},
       RunningTask{7, "T"}, denied},
      {"a background patch approval", "applyPatchApproval", Json{{"conversationId", "background"}}, std::nullopt,
       denied},
      {"a background question", "requestUserInput", Json{{"sessionId", "background"}}, std::nullopt,
       Json{{"answers", Json::object()}}},
      {"a request of the running task", "execCommandApproval",
       Json{{"conversationId", "visible"}, {"command", {"ls"}}}, RunningTask{7, "T"}, std::nullopt},
      {"a request that arrived without a running task", "requestUserInput", Json{{"conversationId", "visible"}},
       std::nullopt, std::nullopt},
      {"a request of an ended turn", "applyPatchApproval", Json{{"conversationId", "visible"}},
       RunningTask{7, "S"}, denied},
      {"a request of an older generation", "execCommandApproval", Json{{"conversationId", "visible"}},
       RunningTask{6, "T"}, denied},
      {"a question of a stale task", "requestUserInput", Json{{"conversationId", "visible"}}, RunningTask{7, "S"},
       Json{{"answers", Json::object()}}},
  };
  std::uint64_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    // The id is raised before use, so the first request is 101. Ids must not repeat, because kept
    // requests stay in the shared table through the later cases.
    const PendingApproval request{c.method, c.running, c.params, ++id};
    // The sink gathers events over all cases, so each case checks the growth and not the total.
    const auto emitted_before = sink->events().size();
    route_server_request(request, parts);
    const bool stored = parts.pending_approvals->lock()->contains(id);
    if (c.answer) {
      EXPECT_EQ(agent.next_message(), (Json{{"id", id}, {"result", *c.answer}}));
      EXPECT_FALSE(stored);
      EXPECT_EQ(sink->events().size(), emitted_before);
    } else {
      EXPECT_TRUE(stored);
      auto events = sink->events();
      ASSERT_EQ(events.size(), emitted_before + 1);
      EXPECT_EQ(events.back().event, "vestomar-approval");
      EXPECT_EQ(dump_compact(events.back().payload),
                dump_compact(OrderedJson{{"id", id}, {"method", c.method}, {"params", to_ordered(c.params)}}));
    }
  }
  // Replies are read in order, so an early answer to a kept request would already have shown up as
  // a wrong id above. This last wait catches one sent after the final refusal.
  EXPECT_FALSE(agent.next_line(100ms)) << "kept requests are not answered";
}

// Once the client is closed, neither kind of request may leave anything behind: the visible one is
// not stored or emitted, and the background one is dropped as well.
TEST_F(ApprovalRouting, RequestsOfAClosedClientAreDroppedNotAnsweredElsewhere) {
  client->close();
  route_server_request(PendingApproval{"execCommandApproval", std::nullopt, Json{{"conversationId", "visible"}}, 1},
                       parts);
  route_server_request(PendingApproval{"execCommandApproval", std::nullopt, Json{{"conversationId", "background"}}, 2},
                       parts);
  EXPECT_TRUE(parts.pending_approvals->lock()->empty());
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(ApprovalRouting, ForwarderEndsWhenTheClientsRequestsEnd) {
  auto requests = client->take_server_requests();
  ASSERT_TRUE(requests);
  std::thread forwarder(approval_forwarder, std::move(*requests), parts);
  agent.write(R"({"id":9,"method":"execCommandApproval","params":{"conversationId":"visible"}})" "\n");
  // Waiting for the event before the pipe is closed makes sure that the request has gone through
  // the forwarder and not been lost in the shutdown.
  ASSERT_TRUE(sink->wait_for_count(1, 5s));
  agent.close_stdout();  // the agent is gone: the event loop ends and so does the forwarder
  forwarder.join();
  // The end of the forwarder does not clear the table; the unanswered request stays listed.
  EXPECT_EQ(parts.pending_approvals->lock()->size(), 1u);
}

TEST(PendingApprovals, ListedByAscendingId) {
  auto pending = table<std::map<std::uint64_t, PendingApproval>>();
  // Inserted as 12, 3, 7 and expected back as 3, 7, 12, so arrival order does not matter.
  for (std::uint64_t id : {12, 3, 7}) pending->lock()->emplace(id, PendingApproval{"m", std::nullopt, Json(), id});
  std::vector<std::uint64_t> ids;
  for (const auto& request : list_pending_approvals(pending)) ids.push_back(request.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{3, 7, 12}));
}

}  // namespace
}  // namespace dravnel::commands::agent
