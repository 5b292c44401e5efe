// Expert session configuration against the in-process stand-in agent.
#include <gtest/gtest.h>

#include "commands/expert/expert_fixture.h"
#include "vestomar/base_instructions.h"

namespace dravnel::commands::expert {
namespace {

using testing::ExpertFixture;
using commands::conversation::lookup;
namespace vm = ::dravnel::vestomar;
using namespace std::chrono_literals;
using testing::experts_instructions;
namespace fs = std::filesystem;

// Checks what configuring leaves behind in three places: the stored history, the entry in memory
// and the requests the agent received. The tests start the agent and open a conversation before
// they configure, since configuring needs the rollout path and workspace binding of an open
// conversation. A handoff that succeeds swaps the base instructions by resuming the conversation
// and then marks the entry complete. The failing resumes show that history and entry are written,
// and the old listener dropped, before the agent answers.
class Configure : public ExpertFixture {};

TEST_F(Configure, HandsANewConversationOverToTheExpertInstructions) {
  start_agent();
  open_conversation();
  const std::string instructions = experts_instructions("writer");
  ASSERT_TRUE(configure(args("cfg-1", "turn-1", false, writer, instructions)));

  const auto history = stored_history();
  EXPECT_EQ(history.rollout_path, rollout);
  // Configuring sends no task, so the new history has no attempts and the entry below is still not
  // submitted.
  EXPECT_TRUE(history.attempts.empty());
  const auto entry = state->expert_configurations->lock()->at(id);
  EXPECT_TRUE(entry.handoff_complete);
  EXPECT_EQ(entry.submission_state, experts::SubmissionState::NotSubmitted);
  EXPECT_EQ(entry.model, "tarvinosh1.0");
  EXPECT_EQ(entry.context.expert, experts::badge_of_expert(writer));
  // The digest is taken over the model actually used, here the default, and not over the missing
  // setting.
  EXPECT_EQ(entry.digest, configuration_digest(&writer, instructions, "tarvinosh1.0", "turn-1", false));

  const auto resumes = received("resumeConversation");
  ASSERT_EQ(resumes.size(), 1u);
  const auto session_dir = lookup(state->workspace_directories, id);
  const Json& overrides = resumes[0]["params"]["overrides"];
  EXPECT_EQ(resumes[0]["params"]["path"], rollout);
  EXPECT_EQ(overrides["model"], "tarvinosh1.0");
  EXPECT_EQ(overrides["cwd"], *session_dir);
  EXPECT_EQ(overrides["approvalPolicy"], "on-request");
  // The expert text follows the standard instructions after an empty line. The workspace argument
  // is nullopt because the conversation runs in its own session folder.
  EXPECT_EQ(overrides["baseInstructions"],
            vm::build_base_instructions(*session_dir, std::nullopt, home()) + "\n\n" + instructions)
      << "a session folder is no bound workspace, as on activation";
  EXPECT_EQ(received("removeConversationListener").size(), 1u);
  // One listener was added on opening and one after the resume; with one removal between them, a
  // single one is left in the client's table.
  EXPECT_EQ(received("addConversationListener").size(), 2u) << "listening again after the handoff";
  EXPECT_EQ(client->listeners().lock()->size(), 1u);
}

TEST_F(Configure, AUserWorkspaceKeepsItsBoundSectionAsOnActivation) {
  start_agent();
  open_conversation();
  const std::string work = workspace().string();
  // Replaces the session folder bound on opening with a folder of the user, which is what brings
  // the bound section into the instructions.
  state->workspace_directories->lock()->insert_or_assign(id, work);
  ASSERT_TRUE(configure(args("cfg-1")));
  // Taken as a copy: received() returns a temporary, and a reference into it would dangle after
  // this line.
  const Json overrides = received("resumeConversation").at(0)["params"]["overrides"];
  EXPECT_EQ(overrides["cwd"], work);
  EXPECT_EQ(overrides["baseInstructions"],
            vm::build_base_instructions(work, std::string_view(work), home()) + "\n\n" + experts_instructions());
  EXPECT_EQ(lookup(state->runtime_directories, id), work) << "the conversation now runs in its workspace";
}

TEST_F(Configure, SameIdAndContentsTwiceHandsOverOnce) {
  start_agent();
  open_conversation();
  ASSERT_TRUE(configure(args("cfg-1")));
  // Same id and same digest, so this succeeds without asking the agent again and the resume count
  // stays at 1.
  ASSERT_TRUE(configure(args("cfg-1")));
  EXPECT_EQ(received("resumeConversation").size(), 1u);
  // The turn id is part of the digest, so the same id now stands for other contents and is
  // refused.
  EXPECT_EQ(configure(args("cfg-1", "turn-2")).error(), kConfigurationIdReused);
  ASSERT_TRUE(configure(args("cfg-2")));
  EXPECT_EQ(received("resumeConversation").size(), 2u) << "a new id replaces the entry";
}

TEST_F(Configure, Refusals) {
  struct Case {
    const char* behaviour;
    // Runs after the conversation is open and the arguments are valid, and spoils one thing, so
    // that the expected error can come from one rule only.
    std::function<void(Configure&, ConfigureExpertArgs&)> arrange;
    std::string_view error;
  };
  const auto other_rollout_history = [](Configure& f, ConfigureExpertArgs&) {
    std::lock_guard lock(f.state->expert_history->lock());
    // A failed ASSERT in a lambda leaves just the lambda; the case would then go on without the
    // arranged history.
    ASSERT_TRUE(expert_history::save_expert_history(f.state->expert_history->root(),
                                                    expert_history::new_expert_history(f.id, "/elsewhere.jsonl")));
  };
  const auto entry_of_another_account = [](Configure& f, ConfigureExpertArgs&) {
    experts::ExpertTaskConfiguration entry;
    entry.account = "someone else";
    // Differs from the requested cfg-1, so the rule on reused ids plays no part and the account
    // alone decides.
    entry.configuration_id = "cfg-0";
    f.state->expert_configurations->lock()->insert_or_assign(f.id, entry);
  };
  const Case cases[] = {
      {"an empty configuration id", [](Configure&, ConfigureExpertArgs& a) { a.configuration_id.clear(); },
       kInvalidConfiguration},
      {"a configuration id of 129 bytes",
       [](Configure&, ConfigureExpertArgs& a) { a.configuration_id = std::string(129, 'c'); }, kInvalidConfiguration},
      {"an account of 257 bytes", [](Configure&, ConfigureExpertArgs& a) { a.account = std::string(257, 'a'); },
       kInvalidConfiguration},
      {"a logical turn id of 129 bytes",
       [](Configure&, ConfigureExpertArgs& a) { a.logical_turn_id = std::string(129, 't'); }, kInvalidConfiguration},
      {"instructions not in block form", [](Configure&, ConfigureExpertArgs& a) { a.instructions = "do it"; },
       kInvalidConfiguration},
      {"no prepared catalog", [](Configure& f, ConfigureExpertArgs&) { f.skills->prepared_catalog.lock()->reset(); },
       expert_skills::kSharedSkillsNotPrepared},
      {"an expert differing in one field",
       [](Configure& f, ConfigureExpertArgs& a) {
         // The expert is compared as a whole: one added full stop in the description is enough to
         // miss the catalog.
         a.expert = f.writer;
         a.expert->description += ".";
       },
       kExpertNotInCatalog},
      {"an expert on another model",
       [](Configure& f, ConfigureExpertArgs& a) {
         // The catalog gets the same changed expert, so the lookup succeeds and the refusal comes
         // from the model rule.
         f.writer.model = "tarvinosh2.0";
         *f.skills->prepared_catalog.lock() = std::vector<experts::Expert>{f.writer};
         a.expert = f.writer;
       },
       kExpertModelUnavailable},
      {"no agent", [](Configure& f, ConfigureExpertArgs&) { f.stop_agent(); }, kVestomarNotStarted},
      {"a conversation never activated", [](Configure& f, ConfigureExpertArgs&) { f.state->rollout_paths->lock()->erase(f.id); },
       kActivateFirst},
      {"no workspace binding", [](Configure& f, ConfigureExpertArgs&) { f.state->workspace_directories->lock()->erase(f.id); },
       kWorkspaceBindingMissing},
      {"a history of another rollout", other_rollout_history, kHistoryOfAnotherConversation},
      {"an entry of another account", entry_of_another_account, kSessionOfAnotherAccount},
      {"a continuation without a previous task", [](Configure&, ConfigureExpertArgs& a) { a.continuation = true; },
       kContinuationWithoutTask},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    // Cases remove bindings, stop the agent or plant entries, so the next one must start from a
    // new setup.
    fresh();
    start_agent();
    open_conversation();
    auto a = args("cfg-1");
    c.arrange(*this, a);
    auto configured = configure(a);
    ASSERT_FALSE(configured);
    EXPECT_EQ(configured.error(), c.error);
    // The refusals come before the handoff, so the conversation keeps its old instructions.
    EXPECT_TRUE(received("resumeConversation").empty());
    // Undoes the model change of the case above, which would otherwise reach later cases through
    // writer.
    writer = testing::catalog_expert("writer", "Writer");
  }
}

TEST_F(Configure, AModelNamedByTheExpertMustBeTheConfiguredOne) {
  start_agent();
  // The catalog must hold the expert with its model set, or the request would fail on the catalog
  // comparison first.
  open_conversation();
  writer.model = "tarvinosh1.0";
  *skills->prepared_catalog.lock() = std::vector<experts::Expert>{writer};
  EXPECT_TRUE(configure(args("cfg-1", "turn-1", false, writer))) << "the default model when none is configured";
}

TEST_F(Configure, ARunningTaskMustBeStoppedFirst) {
  start_agent();
  open_conversation();
  ASSERT_TRUE(commands::conversation::vestomar_send_message(
      deps, {id, {conversations::PromptPart{"text", "/slow 100", std::nullopt}}, Json(), std::nullopt, Json()}));
  // Without this wait the request could arrive before the task has begun and find nothing to stop.
  wait_task_running(id);
  EXPECT_EQ(configure(args("cfg-1")).error(), kStopTaskFirst);
}

TEST_F(Configure, AResumeAnsweringAnotherConversationLeavesTheEntryIncomplete) {
  start_agent([](agent_sim::SimOptions& o) {
    agent_sim::MethodFault fault;
    fault.kind = agent_sim::MethodFault::Kind::Merge;
    // The resume itself succeeds and only the conversation id in its answer is wrong, so the check
    // on identity has to catch it.
    fault.value = Json{{"conversationId", "someone-else"}};
    o.method_faults.emplace("resumeConversation", fault);
  });
  open_conversation();
  EXPECT_EQ(configure(args("cfg-1")).error(), kHandoffChangedIdentity);
  EXPECT_FALSE(state->expert_configurations->lock()->at(id).handoff_complete);
  EXPECT_TRUE(client->listeners().lock()->empty()) << "nothing already done is undone";
  // The same id and contents do not count as done here, unlike after a full handoff: an incomplete
  // entry is refused, not resumed again.
  EXPECT_EQ(configure(args("cfg-1")).error(), kConfigurationIncomplete);
  EXPECT_TRUE(fs::exists(*expert_history::expert_session_dir(state->expert_history->root(), id) / "session.json"))
      << "the new history stays";
}

TEST_F(Configure, AFailedResumeReportsTheAgentsMessage) {
  start_agent([](agent_sim::SimOptions& o) {
    agent_sim::MethodFault fault;
    fault.kind = agent_sim::MethodFault::Kind::Error;
    fault.text = "resume refused";
    o.method_faults.emplace("resumeConversation", fault);
  });
  open_conversation();
  auto configured = configure(args("cfg-1"));
  ASSERT_FALSE(configured);
  // Looks for the agent's text inside the error, which may carry more words around it.
  EXPECT_NE(configured.error().find("resume refused"), std::string::npos) << configured.error();
  // at() throws when the key is missing, so this also shows that the entry was stored before the
  // resume failed.
  EXPECT_FALSE(state->expert_configurations->lock()->at(id).handoff_complete);
}

TEST_F(Configure, ContinuationsFollowOnlyAWaitingOrInterruptedTask) {
  start_agent();
  open_conversation();
  recommended_task();
  // The outcome at this point is completed, which cannot be continued even with the right turn id.
  EXPECT_EQ(configure(args("cfg-2", "turn-1", true, std::nullopt, testing::final_instructions())).error(),
            kContinuationNotAllowed)
      << "the recommendation is not recorded yet: the task reads as completed";
  ASSERT_TRUE(record(offer()));
  ASSERT_TRUE(decide(true));
  EXPECT_EQ(configure(args("cfg-2", "turn-2", true, std::nullopt, testing::final_instructions())).error(),
            kContinuationNotAllowed)
      << "another logical task";
  // Uses cfg-2 a third time with other contents and passes, so the two refusals stored no entry
  // under that id. A continuation may also bring in another expert, as long as the logical turn
  // stays turn-1.
  EXPECT_TRUE(configure(args("cfg-2", "turn-1", true, analyst, testing::final_instructions())));
}

TEST_F(Configure, AContinuationAfterAnInternalStopPasses) {
  start_agent();
  open_conversation();
  ASSERT_TRUE(configure(args("cfg-1")));
  ASSERT_TRUE(commands::conversation::vestomar_send_message(
      deps, {id, {conversations::PromptPart{"text", "/slow 100", std::nullopt}}, Json(), std::string("cfg-1"),
             display_of("/slow 100")}));
  wait_task_running(id);
  ASSERT_TRUE(commands::agent::vestomar_stop_and_wait(*state, id, true, expert_deps.settings.interrupt));
  EXPECT_EQ(recovery_status(), "interrupted");
  // Needs a new id: cfg-1 is taken by other contents. Same turn and an interrupted outcome
  // together let the continuation through.
  EXPECT_TRUE(configure(args("cfg-2", "turn-1", true, std::nullopt, testing::final_instructions())));
}

}  // namespace
}  // namespace dravnel::commands::expert
