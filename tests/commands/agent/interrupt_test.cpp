// Task interruption: the rollout scan for a task's final event, interrupt_and_wait against a client
// whose far end the test plays, and the expert stop command.
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "commands/agent/approval_forwarder.h"
#include "commands/agent/interrupt.h"
#include "commands/agent/stop_and_wait.h"
#include "commands/agent/task_checkpoint.h"
#include "expert_history/store.h"
#include "runtime/child_process.h"
#include "support/pipe_agent.h"
#include "support/temp_dir.h"
#include "utils/log_memory.h"

namespace dravnel::commands::agent {
namespace {

using namespace std::chrono_literals;
using ::dravnel::testing::TempDir;
using ::dravnel::vestomar::HistoryCheckpoint;
using ::dravnel::vestomar::PendingApproval;
using ::dravnel::vestomar::TurnLifecycle;

const Json kStarted{{"type", "task_started"}, {"turn", "T"}};
// The number is deliberately an integer: one of the scan cases offers the same event with 1.0 and
// expects no match.
const Json kAborted{{"type", "turn_aborted"}, {"reason", "interrupted"}, {"n", 1}};

// Builds one complete rollout record with its closing newline. The length of the returned text can
// therefore serve directly as a byte offset into a history file.
std::string event_line(const Json& payload) {
  return dump_compact(Json{{"payload", payload}, {"timestamp", "t"}, {"type", "event_msg"}}) + "\n";
}

// Scans a prepared file for kAborted and expects one of three results: true when the event is
// found, false when it is not there yet and the caller may look again, or an error when looking
// again would not help.
TEST(TaskCheckpoint, FindsTheFinalEventOfTheOneTaskAfterTheOffset) {
  // An earlier task that ended with exactly the same event. The first case starts at
  // before.size(), just behind it, so only the second task's records can give the match.
  const std::string before = event_line(Json{{"type", "task_started"}, {"turn", "old"}}) + event_line(kAborted);
  struct Case {
    const char* behaviour;
    std::string text;
    std::uint64_t offset;
    Result<bool> expected;
  };
  // Two pairs show the fine lines. A match followed by another task_started is still an error, so
  // the scan cannot stop at the first match. A record cut off at the end of the file only means
  // "not yet", while broken JSON with more text behind it is an error.
  const Case cases[] = {
      {"the end after its start", before + event_line(kStarted) + event_line(kAborted), before.size(), true},
      {"two records on one line, blank lines between",
       "\n  \n" + dump_compact(Json{{"payload", kStarted}, {"type", "event_msg"}}) + " " +
           dump_compact(Json{{"payload", kAborted}, {"type", "event_msg"}}) + "\n\n",
       0, true},
      {"records before the first start are not compared", event_line(kAborted) + event_line(kStarted), 0, false},
      {"the back end's own copies do not count",
       event_line(kStarted) + dump_compact(Json{{"debugSource", "dravnel_host"}, {"payload", kAborted},
                                                {"type", "event_msg"}}) + "\n",
       0, false},
      {"numbers compare by kind", event_line(kStarted) + event_line(Json{{"type", "turn_aborted"},
                                                                         {"reason", "interrupted"}, {"n", 1.0}}),
       0, false},
      {"other record kinds are skipped",
       event_line(kStarted) + dump_compact(Json{{"payload", kAborted}, {"type", "response_item"}}) + "\n", 0, false},
      {"a second start fails even after a match",
       event_line(kStarted) + event_line(kAborted) + event_line(Json{{"type", "task_started"}, {"turn", "U"}}), 0,
       fail(std::string(kAnotherTaskStarted))},
      {"an unfinished last record is not found yet",
       event_line(kStarted) + event_line(kAborted) + R"({"payload":{"type":"tok)", 0, false},
      {"a damaged record fails", event_line(kStarted) + "{\"payload\":}\n" + event_line(kAborted), 0,
       fail("Invalid conversation history: ")},
      {"a file shorter than the offset", event_line(kStarted), 10'000, fail(std::string(kHistoryTruncated))},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir.write("rollout.jsonl", c.text);
    auto found = scan_task_checkpoint(path, c.offset, kAborted);
    // Tests whether the expected result is a success, not whether it is true. Cases that expect
    // false take this branch as well, and only expected errors go to the other one.
    if (c.expected) {
      EXPECT_EQ(found, c.expected) << c.behaviour << ": " << (found ? "" : found.error());
    } else {
      ASSERT_FALSE(found) << c.behaviour;
      // Only the beginning is compared, because the damaged-record case gives just the fixed
      // prefix and leaves out the parser's own detail.
      EXPECT_TRUE(found.error().starts_with(c.expected.error())) << c.behaviour << ": " << found.error();
    }
  }
  // A missing file is an error with the system's text, not a plain "not found yet".
  EXPECT_EQ(scan_task_checkpoint("/nonexistent/rollout.jsonl", 0, kAborted).error(),
            "No such file or directory (os error 2)");
}

class Interrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::ignore_sigpipe();
    client = ::dravnel::vestomar::VestomarClient::start(agent.client_pipes(), nullptr);
    rollout = dir / "rollout.jsonl";
  }
  void TearDown() override { client->close(); }

  // Replaces the whole record of conversation X. The checkpoint points to the start of the
  // fixture's rollout file, so the scan reads it from byte 0; without a checkpoint there is
  // nowhere to start looking.
  void set_record(::dravnel::vestomar::TaskState state, std::uint64_t generation = 3, bool checkpoint = true) {
    auto records = client->lifecycle().lock();
    (*records)["X"] = TurnLifecycle{std::nullopt,
                                    checkpoint ? std::optional(HistoryCheckpoint{rollout.string(), 0}) : std::nullopt,
                                    std::move(state), generation};
  }
  // Plays the agent's side of an interruption: answers the request, then ends the turn.
  void answer_interrupt(std::optional<Json> error = std::nullopt) {
    // Blocks until the interruption request arrives, so the call under test must already be
    // running on another thread.
    auto request = agent.next_message();
    ASSERT_EQ(request["method"], "interruptConversation");
    EXPECT_EQ(request["params"], (Json{{"conversationId", "X"}}));
    // A refused request is not followed by an end event: the turn goes on, and the waiting call
    // has to return because of the error alone.
    if (error) {
      agent.write(dump_compact(Json{{"id", request["id"]}, {"error", *error}}) + "\n");
      return;
    }
    agent.reply(request["id"], Json::object());
    // Carries turn id T, the one the tests put into the running record, and the same payload that
    // the history scan looks for.
    agent.write(dump_compact(Json{{"method", "vestomar/event/turn_aborted"},
                                  {"params", {{"conversationId", "X"}, {"id", "T"}, {"msg", kAborted}}}}) + "\n");
  }
  // Runs the call on its own thread, because it blocks while the test plays the agent. The
  // settings are captured by value, as the parameter is gone by the time the thread uses them.
  std::future<Status> interrupt(InterruptSettings settings = {}) {
    return std::async(std::launch::async,
                      [this, settings] { return interrupt_and_wait(*client, "X", settings); });
  }
  TempDir dir;
  std::filesystem::path rollout;
  ::dravnel::vestomar::testing::PipeAgent agent;
  std::shared_ptr<::dravnel::vestomar::VestomarClient> client;
};

// With no lifecycle record the call succeeds at once. It can run on the test's own thread, since
// no answer from the agent is needed.
TEST_F(Interrupt, NothingToWaitForWithoutARecord) {
  EXPECT_TRUE(interrupt_and_wait(*client, "X"));
  EXPECT_FALSE(agent.next_line(100ms)) << "no interruption is sent";
}

// The end event alone is not enough: the call may return only when the same event is in the
// rollout file. One case has it there beforehand, the other appends it 200 ms after the agent's
// event.
TEST_F(Interrupt, EndsOnceTheFinalEventIsInTheHistory) {
  struct Case {
    const char* behaviour;
    std::chrono::milliseconds record_delay;  // after the end event; negative: written before
  };
  const Case cases[] = {{"the history is already complete", -1ms}, {"the history is written late", 200ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    dir.write("rollout.jsonl", event_line(kStarted) + (c.record_delay < 0ms ? event_line(kAborted) : ""));
    set_record(::dravnel::vestomar::TaskRunning{"T"});
    const auto started = std::chrono::steady_clock::now();
    auto waiting = interrupt();
    answer_interrupt();
    if (c.record_delay >= 0ms) {
      std::this_thread::sleep_for(c.record_delay);
      // The temporary stream is closed at the end of the statement, which flushes the line, so the
      // next poll can see the complete record.
      std::ofstream(rollout, std::ios::app) << event_line(kAborted);
    }
    ASSERT_TRUE(waiting.get());
    // In the late case this shows that the call did not return on the agent's event alone, before
    // the 200 ms had passed. With -1 ms it holds trivially.
    EXPECT_GE(std::chrono::steady_clock::now() - started, c.record_delay);
    // Removes the ended record, so the next case starts from the one it sets itself.
    client->lifecycle().lock()->clear();
  }
}

// Each case stops the call at a different point: the task cannot be identified, there is no
// checkpoint, the file is shorter than the checkpoint, or the agent says no. The agent's own
// message is passed on unchanged.
TEST_F(Interrupt, FailsWithTheReasonItCannotGoOn) {
  struct Case {
    const char* behaviour;
    ::dravnel::vestomar::TaskState state;
    bool checkpoint;
    std::string rollout_text;
    std::optional<Json> agent_error;  // the interrupt request refused
    std::string error;
  };
  const Case cases[] = {
      {"an uncertain task", ::dravnel::vestomar::TaskUncertain{}, true, "", std::nullopt,
       std::string(kCannotIdentifyTask)},
      {"an ended task without a checkpoint", ::dravnel::vestomar::TaskEnded{"T", kAborted}, false, "",
       std::nullopt, std::string(kCheckpointMissing)},
      {"history truncated during the task", ::dravnel::vestomar::TaskEnded{"T", kAborted}, true, "", std::nullopt,
       std::string(kHistoryTruncated)},
      {"the agent refuses the interruption", ::dravnel::vestomar::TaskRunning{"T"}, true, "",
       Json{{"message", "no such conversation"}}, "no such conversation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    dir.write("rollout.jsonl", c.rollout_text);
    set_record(c.state, 3, c.checkpoint);
    if (c.error == kHistoryTruncated) {
      // The rollout text is empty in this case, so an offset of 64 lies past its end, as if the
      // file had been cut after the checkpoint was taken.
      client->lifecycle().lock()->at("X").history_checkpoint->offset = 64;
    }
    auto waiting = interrupt();
    // The agent's part is played only when the task is active. In the other cases the call must
    // fail without the agent's help, and waiting here for a request would hang the test.
    if (::dravnel::vestomar::is_active(c.state)) answer_interrupt(c.agent_error);
    EXPECT_EQ(waiting.get().error(), c.error);
  }
}

TEST_F(Interrupt, TimesOutWhenTheHistoryNeverCompletes) {
  dir.write("rollout.jsonl", event_line(kStarted));
  set_record(::dravnel::vestomar::TaskRunning{"T"});
  const auto started = std::chrono::steady_clock::now();
  // The agent ends the turn but the final event is never written, so the call polls about every 25
  // ms until the 300 ms are used up. The bound of 2 s below shows that this limit, not a longer
  // one, was applied.
  auto waiting = interrupt({.limit = 300ms, .history_poll = 25ms});
  answer_interrupt();
  EXPECT_EQ(waiting.get().error(), kInterruptTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(Interrupt, ANewTaskWhileWaitingForTheHistoryFails) {
  dir.write("rollout.jsonl", event_line(kStarted));
  // The task has already ended, so no interruption has to be answered and the call goes straight
  // to waiting for the history.
  set_record(::dravnel::vestomar::TaskEnded{"T", kAborted}, 3);
  auto waiting = interrupt();
  std::this_thread::sleep_for(100ms);
  // The generation goes from 3 to 4 before the awaited event is appended. In the opposite order
  // the call could find the event and succeed before it noticed the new task.
  set_record(::dravnel::vestomar::TaskSubmitted{}, 4);  // the next send marked its turn
  std::ofstream(rollout, std::ios::app) << event_line(kAborted);
  EXPECT_EQ(waiting.get().error(), kActiveTaskChanged);
}

// The request is accepted but no end event follows, so the call is left waiting for the lifecycle
// to change. Closing the client must wake it with an error instead of leaving it to run into its
// time limit.
TEST_F(Interrupt, FailsWhenTheClientGoesAway) {
  set_record(::dravnel::vestomar::TaskRunning{"T"});
  auto waiting = interrupt();
  auto request = agent.next_message();
  agent.reply(request["id"], Json::object());
  std::this_thread::sleep_for(50ms);
  client->close();
  EXPECT_EQ(waiting.get().error(), kLifecycleObserverClosed);
}

class StopAndWait : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::ignore_sigpipe();
    state = *::dravnel::vestomar::VestomarState::create(dir.path());
    client = ::dravnel::vestomar::VestomarClient::start(agent.client_pipes(), nullptr);
    *state->client_slot->lock() = client;
  }
  void TearDown() override { client->close(); }

  // Writes a history for X to disk, with one attempt or with none. The attempt carries the given
  // choice, which may be empty.
  void save_history(std::optional<expert_history::ExpertChoiceRecord> choice, bool with_attempt = true) {
    auto history = expert_history::new_expert_history("X", "/r.jsonl");
    if (with_attempt) {
      expert_history::ExpertAttempt attempt;
      attempt.context.configuration_id = "cfg";
      attempt.choice = std::move(choice);
      history.attempts.push_back(std::move(attempt));
    }
    ASSERT_TRUE(expert_history::save_expert_history(state->expert_history->root(), history));
  }
  // Reads the history back from disk, so the tests see what the stop command saved. There must be
  // a history with at least one attempt.
  expert_history::ExpertAttempt last_attempt() {
    auto history = expert_history::load_expert_history(state->expert_history->root(), "X");
    return (*history)->attempts.back();
  }
  Status stop(bool internal) { return vestomar_stop_and_wait(*state, "X", internal); }

  TempDir dir;
  std::shared_ptr<::dravnel::vestomar::VestomarState> state;
  ::dravnel::vestomar::testing::PipeAgent agent;
  std::shared_ptr<::dravnel::vestomar::VestomarClient> client;
};

// Removes one obstacle at a time, which also fixes the order of the checks: client, then history,
// then attempt. The final stop succeeds without the agent, because X has no lifecycle record and
// so there is nothing to wait for.
TEST_F(StopAndWait, InternalStopNeedsASubmittedExpertTask) {
  *state->client_slot->lock() = nullptr;
  EXPECT_EQ(stop(true).error(), kVestomarNotStarted);
  *state->client_slot->lock() = client;
  EXPECT_EQ(stop(true).error(), kExpertHistoryNotInitialized);
  save_history(std::nullopt, /*with_attempt=*/false);
  EXPECT_EQ(stop(true).error(), kExpertTaskNotSubmitted);
  EXPECT_FALSE(agent.next_line(100ms)) << "nothing reaches the agent";
  save_history(std::nullopt);
  ASSERT_TRUE(stop(true));
  EXPECT_TRUE(last_attempt().internal_stop);
}

TEST_F(StopAndWait, UserStopRefusesTheConversationsRequestsAndRecordsTheCancellation) {
  expert_history::ExpertChoiceRecord choice;
  save_history(choice);
  {
    // The inner block releases the guard before stop() is called, which needs the same table.
    auto pending = state->pending_approvals->lock();
    pending->emplace(8, PendingApproval{"requestUserInput", std::nullopt, Json{{"conversationId", "X"}}, 8});
    pending->emplace(4, PendingApproval{"execCommandApproval", std::nullopt, Json{{"conversationId", "X"}}, 4});
    pending->emplace(6, PendingApproval{"execCommandApproval", std::nullopt, Json{{"conversationId", "Y"}}, 6});
  }
  ASSERT_TRUE(stop(false));
  // Stored as 8, 4, 6 but answered by ascending id: 4 first, then 8, each in the form its method
  // calls for. Request 6 belongs to conversation Y and stays pending.
  EXPECT_EQ(agent.next_message(), (Json{{"id", 4}, {"result", {{"decision", "denied"}}}}));
  EXPECT_EQ(agent.next_message(), (Json{{"id", 8}, {"result", {{"answers", Json::object()}}}}));
  auto left = list_pending_approvals(state->pending_approvals);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, 6u);
  auto attempt = last_attempt();
  EXPECT_FALSE(attempt.internal_stop);
  ASSERT_TRUE(attempt.choice);
  EXPECT_TRUE(attempt.choice->cancelled);
}

// A user stop with no history or a damaged one still succeeds, and the damage is only logged. If
// the history cannot be read at all, the stop returns an error, since the cancellation could not
// be recorded.
TEST_F(StopAndWait, UserStopAndTheStateOfTheHistory) {
  struct Case {
    const char* behaviour;
    std::function<void(const std::filesystem::path& root)> prepare;
    std::optional<std::string> error;
    std::string_view warning;
  };
  const Case cases[] = {
      {"no history: nothing to record", [](const auto&) {}, std::nullopt, ""},
      {"a damaged history is reported and left alone",
       [](const auto& root) {
         auto dir = *expert_history::expert_session_dir(root, "X");
         std::filesystem::create_directories(dir);
         std::ofstream(dir / "session.json") << "{damaged";
       },
       std::nullopt, "[expert] user-stop:history-damaged session=X error=Expert history is damaged"},
      {"a history the system cannot read", [](const auto& root) {
         std::filesystem::create_directories(root.parent_path());
         // A link to itself cannot be resolved, so access fails with a system error that is
         // neither "not found" nor damaged content.
         std::filesystem::create_directory_symlink(root, root);  // a link loop
       },
       std::string(kCancellationNotSaved), "[expert] user-stop:cancellation-not-saved session=X error="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    std::error_code ignored;
    // Clears away what the previous case prepared. A symbolic link is removed itself and not
    // followed, and a root that does not exist is no error.
    std::filesystem::remove_all(state->expert_history->root(), ignored);
    c.prepare(state->expert_history->root());
    auto sink = std::make_shared<log::MemorySink>();
    // The memory sink is in place only during the stop and is taken out before the checks, so a
    // failing check does not leave it installed.
    log::set_sink(sink, log::Level::Debug);
    auto stopped = stop(false);
    log::set_sink(nullptr);
    if (c.error) {
      EXPECT_EQ(stopped.error(), *c.error);
    } else {
      EXPECT_TRUE(stopped) << stopped.error();
    }
    if (!c.warning.empty()) {
      EXPECT_TRUE(sink->contains(c.warning));
    }
  }
}

}  // namespace
}  // namespace dravnel::commands::agent
