// New conversations and their reactivation, against the in-process stand-in agent.
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "commands/conversation/activate_session.h"
#include "commands/conversation/new_session.h"
#include "conversations/siphash.h"
#include "vestomar/base_instructions.h"
#include "vestomar/conversation_methods.h"

namespace dravnel::commands::conversation {
namespace {

using testing::AgentFixture;
using testing::kNowMs;
namespace fs = std::filesystem;
namespace vm = ::dravnel::vestomar;
using namespace std::chrono_literals;

class NewSession : public AgentFixture {};

// A directory of blanks counts as none given. The clock is fixed at kNowMs, which makes the
// session folder's name predictable; the "-0" is the counter that follows the time.
TEST_F(NewSession, ManagedSessionForABlankDirectory) {
  start_agent();
  const Json made = new_session("   ");
  const std::string id = made["conversationId"];
  const fs::path session_dir = state->sessions_root / ("session-" + std::to_string(kNowMs) + "-0");
  // The id and the rollout path are copied from the answer, so this line checks the other values,
  // the set of members and their order. The rollout path gets its own check below.
  EXPECT_EQ(dump_compact(made), dump_compact(Json{{"conversationId", id},
                                                  {"cwd", session_dir.string()},
                                                  {"directory", session_dir.string()},
                                                  {"model", "tarvinosh1.0"},
                                                  {"rolloutPath", made["rolloutPath"]},
                                                  {"workspacePath", nullptr}}))
      << "members in key order";
  EXPECT_TRUE(fs::is_regular_file(made["rolloutPath"].get<std::string>()));
  // The marker is compared byte for byte, spacing and member order included.
  EXPECT_EQ(::dravnel::testing::read_file(session_dir / ".dravnel-session.json"),
            R"({"schemaVersion":1,"sessionId":")" + id + "\"}");

  const auto sent = received("newConversation");
  ASSERT_EQ(sent.size(), 1u);
  const Json& params = sent[0]["params"];
  // Exactly three members are sent. No model is among them, so the model in the result comes from
  // the agent's answer.
  EXPECT_EQ(params.size(), 3u) << dump_compact(params);
  EXPECT_EQ(params["approvalPolicy"], "on-request");
  EXPECT_EQ(params["cwd"], session_dir.string());
  // No workspace is passed to the expected instructions, since a managed session is not bound to a
  // folder of the user's.
  EXPECT_EQ(params["baseInstructions"], vm::build_base_instructions(session_dir.string(), std::nullopt, home()));
  EXPECT_EQ(received("addConversationListener").at(0)["params"],
            (Json{{"conversationId", id}, {"experimentalRawEvents", false}}));

  EXPECT_EQ(lookup(state->runtime_directories, id), session_dir.string());
  // The caller is told null for the workspace, yet the map records the session folder itself. Code
  // that reads this map cannot take an entry as proof that the user chose a folder.
  EXPECT_EQ(lookup(state->workspace_directories, id), session_dir.string());
  EXPECT_EQ(lookup(state->rollout_paths, id), made["rolloutPath"]);
  EXPECT_EQ(client->listeners().lock()->size(), 1u);
}

// Blanks around the chosen path are trimmed. The conversation runs in a new session folder inside
// the workspace, so cwd and directory name that folder and only workspacePath names the workspace.
TEST_F(NewSession, SessionInsideAChosenWorkspace) {
  start_agent();
  const fs::path work = workspace();
  const Json made = new_session(" " + work.string() + "\t");
  const std::string expected = (work / ("session-" + std::to_string(kNowMs) + "-0")).string();
  EXPECT_EQ(made["cwd"], expected);
  EXPECT_EQ(made["directory"], expected);
  EXPECT_EQ(made["workspacePath"], work.string());
  EXPECT_TRUE(conversations::marker_names_session(expected, made["conversationId"].get<std::string>()));
}

TEST_F(NewSession, RefusalsAndWhatTheyLeaveBehind) {
  struct Case {
    const char* behaviour;
    std::function<void(agent_sim::SimOptions&)> agent;  // no agent when unset
    // A function rather than a value, because the paths lie in the fixture's temporary directory
    // and are only known after reset().
    std::function<std::optional<std::string>(AgentFixture&)> directory;
    // Only the start is compared, as a message may go on with details such as the path.
    std::string error_start;
    bool directory_left;  // a session directory stays behind, without a marker
  };
  const Case cases[] = {
      {"no agent", {}, [](AgentFixture&) { return std::nullopt; }, "Vestomar not started", false},
      {"a missing workspace", [](agent_sim::SimOptions&) {},
       [](AgentFixture& f) { return (f.dir / "missing").string(); }, "workspace_directory_missing", false},
      {"a workspace that is a file", [](agent_sim::SimOptions&) {},
       [](AgentFixture& f) { return f.dir.write("file", "").string(); }, "workspace_directory_missing", false},
      {"an answer without model",
       [](agent_sim::SimOptions& o) {
         o.method_faults["newConversation"] = {agent_sim::MethodFault::Kind::Merge, "", {}, Json{{"model", nullptr}}};
       },
       [](AgentFixture&) { return std::nullopt; }, "newConversation parse error: missing field `model`", true},
      {"an agent error", [](agent_sim::SimOptions& o) { o.method_faults["newConversation"] = {agent_sim::MethodFault::Kind::Error, "no room"}; },
       [](AgentFixture&) { return std::nullopt; }, "no room", true},
      {"an agent that never answers",
       [](agent_sim::SimOptions& o) { o.method_faults["newConversation"] = {agent_sim::MethodFault::Kind::Hang}; },
       [](AgentFixture&) { return std::nullopt; }, "Vestomar did not answer newConversation in time", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    reset();
    // Set after reset() and before the agent starts. The short limit keeps the case that never
    // gets an answer from holding up the run.
    deps.settings.agent_request_limit = 200ms;
    if (c.agent) start_agent(c.agent);
    auto made = vestomar_new_session(deps, c.directory(*this));
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().starts_with(c.error_start)) << made.error();
    const fs::path session_dir = state->sessions_root / ("session-" + std::to_string(kNowMs) + "-0");
    // The folder is made before the agent is asked and is not taken back when the agent fails. The
    // marker needs the conversation id, so it can only follow a usable answer.
    EXPECT_EQ(fs::is_directory(session_dir), c.directory_left);
    EXPECT_FALSE(fs::exists(session_dir / ".dravnel-session.json"));
    // These refusals come before anything is created, so not even the root of the managed sessions
    // exists.
    if (!c.directory_left) {
      EXPECT_FALSE(fs::exists(state->sessions_root));
    }
    EXPECT_TRUE(state->runtime_directories->lock()->empty());
  }
}

// A blank path from the agent becomes null in the result and leaves no entry in the map, so later
// code does not find a path made of blanks.
TEST_F(NewSession, ABlankRolloutPathIsNull) {
  start_agent([](agent_sim::SimOptions& o) {
    o.method_faults["newConversation"] = {agent_sim::MethodFault::Kind::Merge, "", {}, Json{{"rolloutPath", "  "}}};
  });
  const Json made = new_session();
  EXPECT_TRUE(made["rolloutPath"].is_null());
  EXPECT_TRUE(state->rollout_paths->lock()->empty());
}

class ActivateSession : public AgentFixture {
 public:
  // A conversation in `directory`, its listener dropped as after a restart of the page.
  Json conversation(std::optional<std::string> directory = std::nullopt) {
    const Json made = new_session(directory);
    return made;
  }
  // Turns the typed result into plain JSON and keeps the error text, so that tests can index the
  // members and compare refusals directly.
  Result<Json> activate(const std::string& path, std::optional<std::string> directory) {
    auto result = vestomar_activate_session(deps, path, directory);
    if (!result) return fail(result.error());
    return to_generic(*result);
  }
};

TEST_F(ActivateSession, RefusesWhileATaskRunsOrAnExpertIsConfigured) {
  start_agent();
  const Json made = conversation();
  const std::string id = made["conversationId"];
  const std::string rollout = made["rolloutPath"];
  // A task counts as active not only while it runs, but also when it is merely submitted or its
  // state is uncertain.
  for (vm::TaskState active : {vm::TaskState(vm::TaskRunning{"T"}), vm::TaskState(vm::TaskUncertain{}),
                               vm::TaskState(vm::TaskSubmitted{})}) {
    client->lifecycle().lock()->insert_or_assign(id, vm::TurnLifecycle{{}, {}, active, 1});
    EXPECT_EQ(activate(rollout, std::nullopt).error(), kCannotReactivateActive);
  }
  // An ended task lifts the first refusal, so the expert configuration is now the only reason left
  // to refuse.
  client->lifecycle().lock()->insert_or_assign(id, vm::TurnLifecycle{{}, {}, vm::TaskEnded{"T", Json::object()}, 1});
  state->expert_configurations->lock()->emplace(id, experts::ExpertTaskConfiguration{});
  EXPECT_EQ(activate(rollout, std::nullopt).error(), kUseExpertConfiguration);
  // One check at the end is enough for the four refusals, because the agent's log covers the whole
  // test.
  EXPECT_TRUE(received("resumeConversation").empty()) << "nothing is sent";
}

// Handing back the conversation's own session folder must not be mistaken for choosing a
// workspace. It stays the folder to run in, and the instructions get no section about a bound
// workspace.
TEST_F(ActivateSession, ASessionDirectoryIsNotBoundAndTheRolloutsDirectoryRuns) {
  start_agent();
  const Json made = conversation(workspace().string());
  const std::string session_dir = made["cwd"];
  auto result = activate(made["rolloutPath"], session_dir);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["directory"], session_dir);
  const Json overrides = received("resumeConversation").at(0)["params"]["overrides"];
  EXPECT_EQ(overrides["cwd"], session_dir);
  EXPECT_EQ(overrides["approvalPolicy"], "on-request");
  EXPECT_EQ(overrides["baseInstructions"].get<std::string>().find("## Bound Workspace"), std::string::npos);
}

TEST_F(ActivateSession, TheUsersFolderBecomesRuntimeWorkspaceAndDirectory) {
  start_agent();
  const Json made = conversation();
  const std::string id = made["conversationId"];
  const fs::path chosen = workspace("chosen");
  // Noted before the activation replaces it.
  const std::string old_subscription = client->listeners().lock()->at(id);
  auto result = activate(made["rolloutPath"], chosen.string());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["directory"], chosen.string());
  EXPECT_EQ((*result)["rolloutPath"], made["rolloutPath"]);
  EXPECT_EQ(lookup(state->runtime_directories, id), chosen.string());
  EXPECT_EQ(lookup(state->workspace_directories, id), chosen.string());
  const Json overrides = received("resumeConversation").at(0)["params"]["overrides"];
  EXPECT_EQ(overrides["cwd"], chosen.string());
  // The chosen folder appears twice, once as the folder to run in and once as the bound workspace.
  EXPECT_EQ(overrides["baseInstructions"], vm::build_base_instructions(chosen.string(), chosen.string(), home()));

  // The earlier subscription ends and exactly one new one exists.
  const auto removals = received("removeConversationListener");
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_EQ(removals[0]["params"]["subscriptionId"], old_subscription);
  EXPECT_EQ(client->listeners().lock()->size(), 1u);
}

TEST_F(ActivateSession, WithoutAUsableDirectoryTheLegacyDirectoryIsStable) {
  start_agent();
  const Json made = conversation(workspace().string());
  fs::remove_all(made["cwd"].get<std::string>());
  const std::string rollout = made["rolloutPath"];
  // Two different ways to have no usable directory, a given folder that no longer exists and none
  // at all, must lead to the same fallback. The name is hashed from the rollout path, so it stays
  // the same from one call to the next.
  auto first = activate(rollout, made["cwd"].get<std::string>());  // a session folder, gone
  auto second = activate(rollout, std::nullopt);
  ASSERT_TRUE(first && second);
  const std::string legacy =
      (state->sessions_root / ("legacy-session-" + conversations::legacy_key_hash(rollout))).string();
  EXPECT_EQ((*first)["directory"], legacy);
  EXPECT_EQ((*second)["directory"], legacy);
  // The fallback folder is also created, so the agent has somewhere to run.
  EXPECT_TRUE(fs::is_directory(legacy));
}

TEST_F(ActivateSession, ResultMembersAreRewrittenAndAnAnswerWithoutIdTouchesNothing) {
  start_agent([](agent_sim::SimOptions& o) {
    // The agent's answer is given workspace members of its own, which must not reach the caller.
    o.method_faults["resumeConversation"] = {agent_sim::MethodFault::Kind::Merge, "", {},
                                             Json{{"workspacePath", "/x"}, {"workspace", {{"path", "/y"}}}}};
  });
  const Json made = conversation();
  // The leading blank separates two uses of the path: the result repeats it as given, while the
  // map stores it trimmed.
  const std::string path = " " + made["rolloutPath"].get<std::string>();
  auto result = activate(path, std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->contains("workspacePath"));
  EXPECT_FALSE(result->contains("workspace"));
  EXPECT_EQ((*result)["rolloutPath"], path) << "as given";
  EXPECT_EQ(lookup(state->rollout_paths, made["conversationId"]), made["rolloutPath"]) << "trimmed";

  reset();
  start_agent([](agent_sim::SimOptions& o) {
    o.method_faults["resumeConversation"] = {agent_sim::MethodFault::Kind::Merge, "", {}, Json{{"conversationId", nullptr}}};
  });
  const Json other = conversation();
  // Emptied after the conversation was made, so an entry found below could only come from the
  // activation.
  state->runtime_directories->lock()->clear();
  auto without_id = activate(other["rolloutPath"], std::nullopt);
  ASSERT_TRUE(without_id) << without_id.error();
  // The folder still comes from the rollout. Without an id there is no conversation to bind it to
  // and no earlier subscription to end, so the call succeeds and leaves the maps and listeners
  // alone.
  EXPECT_EQ((*without_id)["directory"], other["cwd"]);
  EXPECT_TRUE(state->runtime_directories->lock()->empty());
  EXPECT_TRUE(received("removeConversationListener").empty());
}

}  // namespace
}  // namespace dravnel::commands::conversation
