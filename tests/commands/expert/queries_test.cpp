// A whole expert task through the commands, the history queries, and restarts between each
// durable step of the task.
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/conversation/activate_session.h"
#include "commands/expert/expert_fixture.h"
#include "experts/expert_json.h"

namespace dravnel::commands::expert {
namespace {

using testing::ExpertFixture;
using commands::conversation::lookup;
namespace vm = ::dravnel::vestomar;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every test here starts with a running agent and one open conversation. The statuses and segments
// the tests read come from what the commands stored, so a test can restart in between and ask
// again.
class ExpertTask : public ExpertFixture {
 public:
  void SetUp() override {
    ExpertFixture::SetUp();
    start_agent();
    open_conversation();
  }

  // The application ends and starts again: a new agent and new per-run tables over the same
  // files; the interface activates the conversation again from its rollout.
  void restart() {
    // The order matters. The old agent stops before a new state is made over the same home
    // directory, and both deps and expert_deps are renewed before the new agent starts. If either
    // were left as it was, later commands would still work on the former state and the restart
    // would prove nothing.
    stop_agent();
    state = *vm::VestomarState::create(home());
    deps.state = state;
    expert_deps = make_expert_deps();
    start_agent();
    auto activated = commands::conversation::vestomar_activate_session(deps, rollout, std::nullopt);
    ASSERT_TRUE(activated) << activated.error();
  }

  // A failed query gives null here, which is also a valid answer for a conversation without
  // history. The EXPECT tells the two apart by failing with the query's error. The helper returns
  // a value, so it cannot use the ASSERT macros, which need a void function.
  Json replay() {
    auto replayed = vestomar_expert_replay(expert_deps, id);
    EXPECT_TRUE(replayed) << (replayed ? "" : replayed.error());
    return replayed ? *replayed : Json();
  }
  // The typed answer is turned into plain Json so that it can be compared with
  // experts::expert_value. As in replay(), null without a test failure means that there is no
  // definition to give.
  Json definition() {
    auto defined = vestomar_expert_definition(expert_deps, id);
    EXPECT_TRUE(defined) << (defined ? "" : defined.error());
    return defined ? to_generic(*defined) : Json();
  }
  // Runs the second attempt of the logical task turn-1, this time as a continuation with the
  // analyst. It needs an accepted decision on the recorded offer first, and it returns only when
  // the turn has ended, so the caller can read the final status at once.
  void continue_with_analyst() {
    ASSERT_TRUE(configure(args("cfg-2", "turn-1", true, analyst, testing::final_instructions())));
    const std::string header =
        R"(<dravnel_expert_continuation>{"decision":"accepted","active_expert":"analyst","display_name":"Analyst","version":"1","locked":true}</dravnel_expert_continuation>)";
    // The header travels as a first text part before the user's words, while the display text
    // holds the user's words alone. The configuration id must be the one configured just above.
    auto sent = commands::conversation::vestomar_send_message(
        deps, {id,
               {conversations::PromptPart{"text", header, std::nullopt},
                conversations::PromptPart{"text", "Please ask the Analyst about these numbers", std::nullopt}},
               Json(), std::string("cfg-2"), display_of("Please ask the Analyst about these numbers")});
    ASSERT_TRUE(sent) << sent.error();
    wait_task_end(id);
  }
};

// The status moves from completed to awaiting_choice, then decision_pending, and back to completed
// once the expert has answered. A restart follows each of these steps, and the status asked for
// right after it must equal the one before, which shows that it is worked out from the files and
// not from memory.
TEST_F(ExpertTask, RecoversAfterARestartAtEveryDurableStep) {
  recommended_task();
  EXPECT_EQ(recovery_status(), "completed") << "a finished turn whose question is not recorded yet";
  restart();
  ASSERT_TRUE(record(offer())) << "the question can still be recorded after a restart";
  EXPECT_EQ(recovery_status(), "awaiting_choice");

  restart();
  EXPECT_EQ(recovery_status(), "awaiting_choice");
  ASSERT_TRUE(decide(true));
  EXPECT_EQ(recovery_status(), "decision_pending");

  restart();
  EXPECT_EQ(recovery_status(), "decision_pending");
  continue_with_analyst();
  EXPECT_EQ(recovery_status(), "completed");

  restart();
  const auto history = stored_history();
  // The asking turn and the continuation are two attempts of one logical task.
  ASSERT_EQ(history.attempts.size(), 2u);
  EXPECT_TRUE(history.attempts[1].context.continuation);
  EXPECT_EQ(definition(), experts::expert_value(analyst));
  const Json replayed = replay();
  // Two attempts give three segments: the events before the first attempt form an opening segment
  // whose attempt is null, and each attempt then has its own.
  ASSERT_EQ(replayed["segments"].size(), 3u);
  EXPECT_TRUE(replayed["segments"][0]["attempt"].is_null());
  EXPECT_EQ(replayed["segments"][1]["attempt"]["choice"]["callId"], "xml:req-1");
  EXPECT_EQ(replayed["segments"][2]["attempt"]["context"]["configurationId"], "cfg-2");
  bool answered_as_expert = false;
  for (const Json& event : replayed["segments"][2]["events"]) {
    if (event.value("type", "") == "agent_message") {
      // Each agent message overwrites the result, so the last one in the segment decides.
      answered_as_expert = event["message"].get<std::string>().starts_with("「Analyst」已接手这个任务：");
    }
  }
  EXPECT_TRUE(answered_as_expert) << dump_compact(replayed["segments"][2]["events"]);
}

// A task cut off where nothing shows how far it got is reported, not resumed: only a new logical
// task may follow it.
TEST_F(ExpertTask, ACrashBeforeTheTurnEndedLeavesTheTaskUncertain) {
  struct Case {
    const char* behaviour;
    bool refuse_turn;  // the agent refuses the turn after the attempt was recorded
  };
  for (const Case c : {Case{"the turn never reached the agent", true}, Case{"the agent died mid-turn", false}}) {
    SCOPED_TRACE(c.behaviour);
    // Both cases use cfg-1 and turn-1 from the beginning, so each pass repeats the whole set-up,
    // including the one SetUp already did.
    fresh();
    // Only the first case adds the fault, which makes sendUserTurn fail. The second runs with the
    // options unchanged.
    start_agent([&](agent_sim::SimOptions& o) {
      if (!c.refuse_turn) return;
      agent_sim::MethodFault fault;
      fault.text = "turn refused";
      o.method_faults.emplace("sendUserTurn", fault);
    });
    open_conversation();
    ASSERT_TRUE(configure(args("cfg-1")));
    auto sent = commands::conversation::vestomar_send_message(
        deps, {id, {conversations::PromptPart{"text", "/slow 100", std::nullopt}}, Json(), std::string("cfg-1"),
               display_of("/slow 100")});
    ASSERT_EQ(sent.has_value(), !c.refuse_turn);
    // Waiting until the slow turn runs makes sure that the restart below cuts it off in the
    // middle. A refused turn has nothing to wait for.
    if (sent) wait_task_running(id);
    restart();
    EXPECT_EQ(recovery_status(), "uncertain");
    // A continuation of turn-1 is refused because its outcome is unknown, while the plain
    // configuration of turn-2 below starts a new logical task and is accepted.
    EXPECT_EQ(configure(args("cfg-2", "turn-1", true, std::nullopt, testing::final_instructions())).error(),
              kContinuationNotAllowed);
    EXPECT_TRUE(configure(args("cfg-3", "turn-2")));
  }
}

// Having no history is no error: all four queries succeed and answer null.
TEST_F(ExpertTask, QueriesOfAConversationWithoutExpertHistory) {
  EXPECT_TRUE(vestomar_expert_history(expert_deps, id)->is_null());
  EXPECT_TRUE(definition().is_null());
  EXPECT_TRUE(replay().is_null());
  EXPECT_TRUE(vestomar_expert_recovery(expert_deps, id)->is_null());
}

// Configuring alone creates the history, and an attempt is added only by sending. Until then the
// replay has just its opening segment, and recovery and definition still answer null.
TEST_F(ExpertTask, AHistoryWithoutAttemptsIsOneSegment) {
  ASSERT_TRUE(configure(args("cfg-1")));
  const Json replayed = replay();
  ASSERT_EQ(replayed["segments"].size(), 1u);
  EXPECT_TRUE(replayed["segments"][0]["attempt"].is_null());
  EXPECT_TRUE(replayed["segments"][0]["events"].is_array());
  EXPECT_TRUE(vestomar_expert_recovery(expert_deps, id)->is_null());
  EXPECT_TRUE(definition().is_null());
  const Json history = to_generic(*vestomar_expert_history(expert_deps, id));
  EXPECT_EQ(history["rolloutPath"], rollout);
  EXPECT_TRUE(history["attempts"].empty());
}

TEST_F(ExpertTask, AnAttemptThatNeverStartedHasNoSegment) {
  ASSERT_TRUE(configure(args("cfg-1", "turn-1", false, writer)));
  ASSERT_TRUE(send("cfg-1", "/say done"));
  {
    // The lock is held from loading to saving so that no other change of the history falls in
    // between, and the block releases it before the queries run. The double dereference unwraps
    // first the result and then the optional history.
    std::lock_guard lock(state->expert_history->lock());
    auto history = **expert_history::load_expert_history(state->expert_history->root(), id);
    auto never_started = history.attempts.back();
    never_started.context.configuration_id = "cfg-2";
    // Starting at the present end of the rollout leaves the copied attempt without any events, as
    // if the program had stopped right after recording it.
    never_started.start_offset = fs::file_size(rollout);
    history.attempts.push_back(never_started);
    ASSERT_TRUE(expert_history::save_expert_history(state->expert_history->root(), history));
  }
  // The two segments are the opening one and that of the first attempt. The recovery status
  // follows the last attempt, which has nothing to show, and is therefore uncertain although the
  // first one finished.
  EXPECT_EQ(replay()["segments"].size(), 2u);
  EXPECT_EQ(recovery_status(), "uncertain");
}

TEST_F(ExpertTask, TheDefinitionFollowsThePreparedCatalog) {
  ASSERT_TRUE(configure(args("cfg-1", "turn-1", false, writer)));
  ASSERT_TRUE(send("cfg-1", "/say done"));
  EXPECT_EQ(definition(), experts::expert_value(writer));
  auto newer = writer;
  newer.version = "2";
  *skills->prepared_catalog.lock() = std::vector<experts::Expert>{analyst, newer};
  EXPECT_EQ(definition(), experts::expert_value(newer)) << "the version is not compared";
  *skills->prepared_catalog.lock() = std::vector<experts::Expert>{analyst};
  EXPECT_TRUE(definition().is_null()) << "the expert is gone";
  // Resetting the optional means that no catalog was prepared at all, unlike the case above, where
  // a catalog exists but lacks the writer.
  skills->prepared_catalog.lock()->reset();
  EXPECT_TRUE(definition().is_null()) << "no prepared catalog";
}

TEST_F(ExpertTask, AUserStopReadsAsCancelled) {
  ASSERT_TRUE(configure(args("cfg-1")));
  ASSERT_TRUE(commands::conversation::vestomar_send_message(
      deps, {id, {conversations::PromptPart{"text", "/slow 100", std::nullopt}}, Json(), std::string("cfg-1"),
             display_of("/slow 100")}));
  // The stop must meet a running turn. A turn stopped this way reads as cancelled, whereas one cut
  // off by a restart reads as uncertain.
  wait_task_running(id);
  ASSERT_TRUE(commands::agent::vestomar_stop_and_wait(*state, id, false, expert_deps.settings.interrupt));
  EXPECT_EQ(recovery_status(), "cancelled");
}

TEST_F(ExpertTask, EveryQueryChecksTheConversationsRolloutPath) {
  ASSERT_TRUE(configure(args("cfg-1")));
  // Only the table in memory changes here. The history still names the old rollout, and this
  // difference is what each query must notice before it answers.
  state->rollout_paths->lock()->insert_or_assign(id, rollout + ".moved");
  EXPECT_EQ(vestomar_expert_history(expert_deps, id).error(), kHistoryPathChanged);
  EXPECT_EQ(vestomar_expert_definition(expert_deps, id).error(), kHistoryPathChanged);
  EXPECT_EQ(vestomar_expert_replay(expert_deps, id).error(), kHistoryPathChanged);
  EXPECT_EQ(vestomar_expert_recovery(expert_deps, id).error(), kHistoryPathChanged);
  EXPECT_EQ(record(offer()).error(), kHistoryPathChanged);
  // Without an entry there is no path to compare with, which has an error of its own.
  state->rollout_paths->lock()->erase(id);
  EXPECT_EQ(vestomar_expert_recovery(expert_deps, id).error(), kHistoryPathMissing);
}

}  // namespace
}  // namespace dravnel::commands::expert
