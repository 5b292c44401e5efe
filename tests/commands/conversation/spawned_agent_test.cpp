// The conversation commands with the stand-in agent spawned as a process by the agent start: the
// whole road of a conversation, with the forwarders' events, and the stop that never waits behind
// a request the agent does not answer.
#include <future>

#include <gtest/gtest.h>

#include "auth_record/keychain.h"
#include "commands/agent/agent_control.h"
#include "commands/agent/approval_forwarder.h"
#include "commands/agent/event_forwarder.h"
#include "commands/conversation/delete_session.h"
#include "commands/conversation/list_sessions.h"
#include "commands/conversation/new_session.h"
#include "commands/conversation/respond_approval.h"
#include "commands/conversation/send_message.h"
#include "platform/memory/memory_secret_store.h"
#include "platform/memory/recording_event_sink.h"
#include "runtime/child_process.h"
#include "support/stand_in.h"
#include "utils/log_memory.h"

namespace dravnel::commands::conversation {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace vm = ::dravnel::vestomar;
using ::dravnel::testing::StandIn;
using ::dravnel::testing::TempDir;
using ::dravnel::testing::process_gone;

// Runs the conversation commands against a real child process: make_agent builds the state, the
// stored sign-in and the agent control, then hands the same state and event sink to deps. A test
// calls make_agent first, then agent->start(), then the commands with deps. What the agent reports
// comes back on its own time through the sink, where wait_event looks for it. TearDown ends the
// child also when a failed assertion left the test early.
constexpr std::string_view kStoredRecord =
    R"({"access_token":"a","refresh_token":"r","expires_at":1900000000,"sdk_access_key":"sk-test"})";

class SpawnedAgent : public ::testing::Test {
 public:
  void SetUp() override {
    // Writing to a pipe whose reader has exited raises SIGPIPE, which by default would kill the
    // whole test program once the child is gone.
    runtime::ignore_sigpipe();
    log::set_sink(logs, log::Level::Debug);
  }
  void TearDown() override {
    // In the tests below the agent is usually stopped already, so this call must also work after a
    // stop. The null check covers a test that never reached make_agent.
    if (agent) agent->shutdown_on_exit();
    log::set_sink(nullptr);
  }

  void make_agent(const std::map<std::string, std::string>& switches = {}, std::string_view bin = "bin") {
    stand_in.emplace(dir / bin, switches);
    state = *vm::VestomarState::create(home());
    auto titles = std::make_shared<session_titles::SessionTitleState>();
    titles->file = home() / ".local/share/Dravnel/session-metadata.json";
    // The catalog is present but empty, which differs from the unset one.
    auto skills = std::make_shared<expert_skills::ExpertSkillsState>();
    *skills->prepared_catalog.lock() = std::vector<experts::Expert>{};
    auto secrets = std::make_shared<platform::MemorySecretStore>();
    secrets->put(std::string(auth_record::kSecretService), std::string(auth_record::kCurrentAccount),
                 std::string(kStoredRecord));
    commands::agent::AgentSettings settings;
    settings.home = home();
    settings.spawn.executable = stand_in->application();
    agent = std::make_unique<commands::agent::AgentControl>(
        commands::agent::AgentDeps{state, titles, skills, secrets, events, settings});
    // These must be the very objects given to the agent control, or the commands would look at a
    // state the agent never touches.
    deps.state = state;
    deps.events = events;
    deps.roots = conversations::session_roots(state->sessions_root, titles->file);
    deps.title_jobs_root = titles->file.parent_path() / "session-title-jobs";
    deps.settings.home = home();
  }
  fs::path home() const { return dir / "home"; }

  // Waits for the first page event that `match` accepts.
  std::optional<platform::RecordedEvent> wait_event(const std::function<bool(const platform::RecordedEvent&)>& match) {
    // The 10 s limit applies to each further event, not to the whole wait. The scan restarts at
    // the oldest event, so one recorded before the call also matches: with three events present
    // and the third wanted, the first pass finds it.
    for (std::size_t count = 1; events->wait_for_count(count, 10s); ++count) {
      for (const auto& event : events->events()) {
        if (match(event)) return event;
      }
    }
    return std::nullopt;
  }
  static std::function<bool(const platform::RecordedEvent&)> agent_event(std::string_view type) {
    // The type is copied into the lambda because the view may be gone when it runs. The event name
    // is tested first, so "msg" is read only from events of that kind.
    return [type = std::string(type)](const platform::RecordedEvent& e) {
      return e.event == commands::agent::kVestomarEvent && e.payload["msg"].value("type", "") == type;
    };
  }

  TempDir dir;
  std::optional<StandIn> stand_in;
  std::shared_ptr<vm::VestomarState> state;
  std::shared_ptr<platform::RecordingEventSink> events = std::make_shared<platform::RecordingEventSink>();
  std::shared_ptr<log::MemorySink> logs = std::make_shared<log::MemorySink>();
  std::unique_ptr<commands::agent::AgentControl> agent;
  ConversationDeps deps;
};

TEST_F(SpawnedAgent, AConversationFromStartToDeletion) {
  make_agent();
  ASSERT_TRUE(agent->start());
  fs::create_directories(dir / "work");
  auto made = vestomar_new_session(deps, (dir / "work").string());
  ASSERT_TRUE(made) << made.error();
  const std::string id = (*made)["conversationId"];

  ASSERT_TRUE(vestomar_send_message(deps, {id, {{"text", "/exec", std::nullopt}}, Json{{"nodes", Json::array()}},
                                           std::nullopt, Json()}));
  // The answer needs the id that the agent puts in its approval request, so this event must arrive
  // before the test can reply.
  auto approval = wait_event([](const auto& e) { return e.event == commands::agent::kVestomarApproval; });
  ASSERT_TRUE(approval);
  ASSERT_TRUE(vestomar_respond_approval(deps, approval->payload["id"], "approved"));
  auto completed = wait_event(agent_event("task_complete"));
  ASSERT_TRUE(completed) << "the turn's events reach the page";
  EXPECT_EQ(completed->payload["conversationId"], id);

  auto listed = vestomar_list_sessions(deps);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ((*listed)["items"].size(), 1u);
  EXPECT_EQ((*listed)["items"][0]["conversationId"], id);
  EXPECT_EQ((*listed)["items"][0]["workspacePath"], (dir / "work").string());
  EXPECT_TRUE((*listed)["items"][0]["lastUserMessageAt"].is_string());

  ASSERT_TRUE(vestomar_delete_session(deps, id, (*made)["rolloutPath"], (dir / "work").string()));
  // Deletion is reported as an event, which may arrive after the command has returned; hence a
  // wait and not a look at the list.
  EXPECT_TRUE(wait_event(agent_event("session_deleted")));
  EXPECT_FALSE(fs::exists((*made)["cwd"].get<std::string>()));
  auto relisted = vestomar_list_sessions(deps);
  ASSERT_TRUE(relisted);
  EXPECT_TRUE((*relisted)["items"].empty()) << "the agent forgot the conversation";

  const int pid = stand_in->hellos().at(0)["pid"];
  agent->stop();
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(SpawnedAgent, StopAndExitNeverWaitBehindAnUnansweredRequest) {
  for (bool exit : {false, true}) {
    SCOPED_TRACE(exit ? "exit" : "stop");
    make_agent({{"VESTOMAR_SIM_FAULTS", R"({"newConversation":"hang"})"}}, exit ? "bin-exit" : "bin-stop");
    deps.settings.agent_request_limit = std::chrono::hours(1);  // only the stop can end the wait
    ASSERT_TRUE(agent->start());
    // The async policy forces a thread of its own. A deferred call would not run until get(), and
    // the request would never be sent before the stop.
    auto creating = std::async(std::launch::async, [&] { return vestomar_new_session(deps, std::nullopt); });
    const auto asked = [&] {
      for (const auto& line : stand_in->received()) {
        if (line["method"] == "newConversation") return true;
      }
      return false;
    };
    // Polls for up to 1000 times 5 ms, about 5 s. The stop must come after the agent has received
    // the request, or no unanswered request would be pending.
    for (int i = 0; i < 1000 && !asked(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(asked());
    const int pid = stand_in->hellos().back()["pid"];
    if (exit) {
      agent->shutdown_on_exit();
    } else {
      agent->stop();
    }
    // get() returns only once the hanging command has ended, so this proves that the stop released
    // it, with the closing error and not a timeout.
    EXPECT_EQ(creating.get().error(), vm::kClientClosing);
    EXPECT_TRUE(process_gone(pid));
    EXPECT_FALSE(*state->client_slot->lock());
  }
}

}  // namespace
}  // namespace dravnel::commands::conversation
