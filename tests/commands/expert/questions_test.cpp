// Expert questions, decisions and the recommendation policy, against the in-process stand-in.
#include <gtest/gtest.h>

#include "commands/expert/expert_fixture.h"
#include "expert_history/views.h"

namespace dravnel::commands::expert {
namespace {

using testing::ExpertFixture;
using commands::conversation::lookup;
namespace vm = ::dravnel::vestomar;
using namespace std::chrono_literals;

// Starts each test with an agent and an open conversation but no expert history, which first
// appears when a test configures an attempt. Decisions builds on this set-up.
class Questions : public ExpertFixture {
 public:
  void SetUp() override {
    ExpertFixture::SetUp();
    start_agent();
    open_conversation();
  }
  // A finished first attempt whose agent answered exactly `message` (through "/say").
  void said(const std::string& message) {
    ASSERT_TRUE(configure(args("cfg-1")));
    ASSERT_TRUE(send("cfg-1", "/say " + message));
  }
};

// Recording is repeatable: an equal offer succeeds again and adds no second question id. A
// different offer cannot take the place of the stored one.
TEST_F(Questions, AnOfferIsRecordedOnceForTheTurnThatAskedIt) {
  recommended_task();
  ASSERT_TRUE(record(offer()));
  ASSERT_TRUE(record(offer())) << "the same offer again";
  auto history = stored_history();
  ASSERT_TRUE(history.attempts.back().choice);
  // The question id is the request id with xml: in front of it.
  EXPECT_EQ(history.attempts.back().expert_question_call_ids, std::vector<std::string>{"xml:req-1"});
  EXPECT_EQ(history.attempts.back().choice->offer, offer());
  EXPECT_EQ(recovery_status(), "awaiting_choice");

  auto later = offer();
  // One millisecond more is enough to make it a different offer, even under the same request id.
  later.expires_at += 1;
  EXPECT_EQ(record(later).error(), kChoiceCannotBeReplaced);
  EXPECT_EQ(record(offer("req-2")).error(), kChoiceCannotBeReplaced);
  EXPECT_EQ(stored_history().attempts.back().expert_question_call_ids,
            (std::vector<std::string>{"xml:req-1", "xml:req-2"}))
      << "the question stays recorded though its offer was refused";
}

TEST_F(Questions, OfferRefusals) {
  struct Case {
    const char* behaviour;
    std::string agent_message;  // what the agent answers ("/say ..."); empty: the stand-in's recommendation
    // A function and not a value, because the offer is built from the fixture after the set-up of
    // its own case.
    std::function<expert_history::ExpertChoiceOffer(Questions&)> offer;
    std::string logical_turn = "turn-1";
    std::string_view error;
  };
  const std::string question = sim_question();
  // Each case breaks one rule. A recommendation names no selected expert, and a switch needs one
  // that differs from the target and is the task's own. For the long request ids, the prefix xml:
  // counts too: 129 bytes give a question id of 133, which is accepted as an id and refused in the
  // offer, while 253 bytes give 257 and fail as an id.
  const Case cases[] = {
      {"a message differing by one byte", "", [](Questions& f) { return f.offer("req-1", "recommend", {}, sim_question() + " "); },
       "turn-1", kNotExecutionFree},
      {"another logical task", "", [](Questions& f) { return f.offer(); }, "turn-2", kRecommendationNoTask},
      {"recommend with a selected expert", "", [](Questions& f) { return f.offer("req-1", "recommend", f.writer); },
       "turn-1", kInvalidChoiceSnapshot},
      {"switch to the selected expert itself", "",
       [](Questions& f) { return f.offer("req-1", "switch", f.analyst); }, "turn-1", kInvalidChoiceSnapshot},
      {"an unknown kind", "", [](Questions& f) { return f.offer("req-1", "replace"); }, "turn-1", kInvalidChoiceSnapshot},
      {"no expiry", "",
       [](Questions& f) {
         // An expiry of zero counts as none.
         auto o = f.offer();
         o.expires_at = 0;
         return o;
       },
       "turn-1", kInvalidChoiceSnapshot},
      {"an empty request id", "", [](Questions& f) { return f.offer(""); }, "turn-1", kInvalidChoiceSnapshot},
      {"a request id of 129 bytes", "", [](Questions& f) { return f.offer(std::string(129, 'r')); }, "turn-1",
       kInvalidChoiceSnapshot},
      {"a request id too long for a question id", "", [](Questions& f) { return f.offer(std::string(253, 'r')); },
       "turn-1", kInvalidQuestionIdentity},
      {"a switch from the task's expert in a task without one", "",
       [](Questions& f) { return f.offer("req-1", "switch", f.writer); }, "turn-1", kChoiceExpertMismatch},
      {"a question for another target", "/say <expert_call name=\"writer\"><reason>x</reason></expert_call>",
       [](Questions& f) {
         // The agent really gave this answer, so the comparison of messages passes and the refusal
         // comes from the name, which is writer where the offer's target is the analyst.
         return f.offer("req-1", "recommend", {}, "<expert_call name=\"writer\"><reason>x</reason></expert_call>");
       },
       "turn-1", kInvalidChoiceSnapshot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    fresh();
    start_agent();
    open_conversation();
    if (c.agent_message.empty()) {
      recommended_task();
    } else {
      // Drops the five characters of "/say ", which said() puts in front again.
      said(c.agent_message.substr(5));
    }
    EXPECT_EQ(record(c.offer(*this), c.logical_turn).error(), c.error);
    // A refused offer must leave no choice behind, whichever check stopped it.
    EXPECT_FALSE(stored_history().attempts.back().choice);
  }
}

TEST_F(Questions, TheQuestionFormOfAnOffer) {
  // Besides the expert_call element, a question may be the marker followed directly by free text.
  const std::string marked = expert_question_marker("recommend", "analyst") + "接手吗？";
  said(marked);
  EXPECT_TRUE(record(offer("req-1", "recommend", {}, marked)));
}

TEST_F(Questions, ATurnThatDidSomethingIsNoQuestion) {
  ASSERT_TRUE(configure(args("cfg-1")));
  // The plan makes the turn one that executed something, which rules it out as a question.
  ASSERT_TRUE(send("cfg-1", "/plan"));
  EXPECT_EQ(record(offer()).error(), kNotExecutionFree);
}

// Each command names the lack of a history in its own way. Once the agent is stopped, the same
// record call reports the agent instead, so that check comes before the one for the task.
TEST_F(Questions, WithoutHistoryOrAgent) {
  EXPECT_EQ(record(offer()).error(), kExpertTaskMissing);
  EXPECT_EQ(decide(true).error(), kHistoryNotInitialized);
  EXPECT_EQ(vestomar_expert_policy(expert_deps, id, {}).error(), kHistoryNotInitialized);
  stop_agent();
  EXPECT_EQ(record(offer()).error(), kVestomarNotStarted);
}

TEST_F(Questions, AtMostSixtyFourQuestionsPerTask) {
  recommended_task();
  {
    std::lock_guard lock(state->expert_history->lock());
    auto history = **expert_history::load_expert_history(state->expert_history->root(), id);
    // These 63 ids leave room for one more, so recording req-1 below brings the list to exactly
    // 64.
    for (int i = 0; i < 63; ++i) history.attempts.back().expert_question_call_ids.push_back("xml:q" + std::to_string(i));
    ASSERT_TRUE(expert_history::save_expert_history(state->expert_history->root(), history));
  }
  ASSERT_TRUE(record(offer()));
  EXPECT_EQ(record(offer("req-2")).error(), kTooManyQuestions) << "the 65th";
  // The id xml:q5 is already in the list, so it isn't counted again. The call gets past the limit
  // and fails only because req-1 already holds the choice.
  EXPECT_EQ(record(offer("q5")).error(), kChoiceCannotBeReplaced) << "a recorded question passes the count";
}

// Starts each test with a finished asking turn and its offer req-1 recorded but undecided.
class Decisions : public Questions {
 public:
  void SetUp() override {
    Questions::SetUp();
    recommended_task();
    ASSERT_TRUE(record(offer()));
  }
  // Reads the stored history anew on each call, so the tests see what a decision saved.
  expert_history::RecommendationPolicy policy() { return stored_history().policy; }
  // A new first attempt of another logical task with its own recorded offer.
  void next_task(const std::string& n) {
    // The suffix keeps the configuration, turn and request ids apart from those of the first task,
    // since a decision has to name the right turn and request.
    ASSERT_TRUE(configure(args("cfg-" + n, "turn-" + n)));
    ASSERT_TRUE(send("cfg-" + n, "Ask the Analyst again"));
    ASSERT_TRUE(record(offer("req-" + n), "turn-" + n));
  }
};

TEST_F(Decisions, AcceptedInTimeResetsTheRejections) {
  {
    std::lock_guard lock(state->expert_history->lock());
    auto history = **expert_history::load_expert_history(state->expert_history->root(), id);
    // Starting from one rejection makes the reset visible, as the count would otherwise be zero
    // before and after.
    history.policy.consecutive_rejections = 1;
    ASSERT_TRUE(expert_history::save_expert_history(state->expert_history->root(), history));
  }
  // The offer runs out after 30 seconds, so this is the last millisecond in which accepting still
  // counts.
  clock->advance(29'999ms);
  auto decided = decide(true);
  ASSERT_TRUE(decided) << decided.error();
  EXPECT_TRUE(decided->accepted);
  EXPECT_EQ(decided->decided_at, kNow + 29'999);
  EXPECT_EQ(policy().consecutive_rejections, 0u);
  EXPECT_TRUE(policy().rejected_expert_ids.empty());
  EXPECT_EQ(recovery_status(), "decision_pending");

  // The clock is now at 34,999 ms, past the expiry. Repeating the same answer still returns the
  // first decision with its first time, while a different answer or added input is refused.
  clock->advance(5s);
  auto again = decide(true);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->decided_at, kNow + 29'999) << "the stored decision";
  EXPECT_EQ(decide(false).error(), kResolvedDifferently);
  EXPECT_EQ(decide(true, "req-1", std::vector<Json>{Json(1)}).error(), kResolvedDifferently);
}

TEST_F(Decisions, AcceptingAfterExpiryCountsAsDeclining) {
  // Exactly 30 seconds is already too late. The decision keeps both what was asked for and what
  // took effect, and the policy counts it as a rejection of the analyst.
  clock->advance(30s);
  auto decided = decide(true);
  ASSERT_TRUE(decided);
  EXPECT_TRUE(decided->requested_accepted);
  EXPECT_FALSE(decided->accepted);
  EXPECT_EQ(policy().rejected_expert_ids, std::vector<std::string>{"analyst"});
  EXPECT_EQ(policy().consecutive_rejections, 1u);
  EXPECT_FALSE(policy().stopped);
}

TEST_F(Decisions, TwoDeclinesInARowStopRecommendations) {
  ASSERT_TRUE(decide(false));
  next_task("2");
  const std::vector<Json> appended{Json{{"parts", Json::array()}}};
  // Accepting while adding input takes effect as a decline. With the decline of the first task
  // this makes two in a row, which sets stopped, and the analyst stays listed just once.
  auto decided = decide(true, "req-2", appended, "turn-2");
  ASSERT_TRUE(decided) << decided.error();
  EXPECT_FALSE(decided->accepted) << "more input declines";
  EXPECT_EQ(decided->appended_inputs, appended);
  EXPECT_EQ(policy().consecutive_rejections, 2u);
  EXPECT_TRUE(policy().stopped);
  EXPECT_EQ(policy().rejected_expert_ids, std::vector<std::string>{"analyst"}) << "no repeats";
}

TEST_F(Decisions, DecisionRefusals) {
  // An empty list differs from no list: leaving the input out is allowed, but a list that is given
  // must hold something, and 129 entries are too many.
  EXPECT_EQ(decide(true, "req-1", std::vector<Json>{}).error(), kInvalidAppendedInput);
  EXPECT_EQ(decide(true, "req-1", std::vector<Json>(129, Json(1))).error(), kInvalidAppendedInput);
  EXPECT_EQ(decide(true, "req-9").error(), kChoiceIdentityMismatch);
  EXPECT_EQ(decide(true, "req-1", std::nullopt, "turn-9").error(), kDecisionNoRunningTask);
  EXPECT_FALSE(stored_history().attempts.back().choice->decision);
}

TEST_F(Decisions, TheHundredAndTwentyNinthRejectedExpertIsRefused) {
  {
    std::lock_guard lock(state->expert_history->lock());
    auto history = **expert_history::load_expert_history(state->expert_history->root(), id);
    // The list is filled with 128 other ids, so declining would add analyst as the 129th. The
    // decision is refused as a whole, not saved without the id.
    for (int i = 0; i < 128; ++i) history.policy.rejected_expert_ids.push_back("e" + std::to_string(i));
    ASSERT_TRUE(expert_history::save_expert_history(state->expert_history->root(), history));
  }
  EXPECT_EQ(decide(false).error(), kTooManyRejected);
  EXPECT_FALSE(stored_history().attempts.back().choice->decision) << "nothing saved";
}

TEST_F(Questions, ASwitchKeepsThePolicyAndRefusesAppendedInput) {
  ASSERT_TRUE(configure(args("cfg-1", "turn-1", false, writer, testing::experts_instructions("writer"))));
  ASSERT_TRUE(send("cfg-1", "Please ask the Analyst about these numbers"));
  ASSERT_TRUE(record(offer("req-1", "switch", writer)));
  // In a recommendation added input means a decline, but in a switch it is an error. Nothing is
  // decided by this call, so the plain decline below can still go through.
  EXPECT_EQ(decide(false, "req-1", std::vector<Json>{Json(1)}).error(), kResolveSwitchFirst);
  auto decided = decide(false);
  ASSERT_TRUE(decided);
  EXPECT_FALSE(decided->accepted);
  // Declining a switch is no rejection in the sense of the policy, which stays at its defaults.
  EXPECT_EQ(stored_history().policy, expert_history::RecommendationPolicy{});
}

TEST_F(Questions, ThePolicyOnlyMovesForward) {
  // Configuring creates the history, without which the policy command answers
  // kHistoryNotInitialized.
  ASSERT_TRUE(configure(args("cfg-1")));
  using expert_history::RecommendationPolicy;
  struct Case {
    const char* behaviour;
    RecommendationPolicy policy;
    std::optional<std::string_view> error;
  };
  // The cases share one history and depend on their order. The first stores the id a, which the
  // list with only b would then drop. The accepted stop near the end is what the last case tries
  // to undo. Two rejections are valid only together with stopped.
  const Case cases[] = {
      {"one rejection, not stopped", {{"a"}, 1, false}, std::nullopt},
      {"two rejections, not stopped", {{"a"}, 2, false}, kInvalidPolicy},
      {"an empty id", {{""}, 0, false}, kInvalidPolicy},
      {"an id of 65 bytes", {{std::string(65, 'x')}, 0, false}, kInvalidPolicy},
      {"129 ids", {std::vector<std::string>(129, "x"), 0, true}, kInvalidPolicy},
      {"dropping a stored id", {{"b"}, 1, false}, kCannotForget},
      {"stopping", {{"a", "b"}, 2, true}, std::nullopt},
      {"restarting", {{"a", "b"}, 0, false}, kCannotRestart},
  };
  for (const auto& c : cases) {
    auto set = vestomar_expert_policy(expert_deps, id, c.policy);
    if (c.error) {
      EXPECT_EQ(set.error(), *c.error) << c.behaviour;
    } else {
      EXPECT_TRUE(set) << c.behaviour << ": " << set.error();
      // An accepted policy replaces the stored one as a whole.
      EXPECT_EQ(stored_history().policy, c.policy) << c.behaviour;
    }
  }
}

}  // namespace
}  // namespace dravnel::commands::expert
