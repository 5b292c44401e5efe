/*
 * Two tests drive an agent through VestomarClient from handshake to shutdown. The first runs a
 * simulated agent over pipes, sends one turn that needs an approval, and then compares three
 * accounts of that turn: the live events, the client's lifecycle record and the rollout file. The
 * second lets spawn_app_server start a separate process and checks what the client reports before
 * and after close. Order matters in the first: receivers are opened before the turn is sent, and
 * the approval is answered before the events are read to their end.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "in_process.h"
#include "platform/memory/memory_secret_store.h"
#include "runtime/child_process.h"
#include "support/temp_dir.h"
#include "vestomar/client.h"
#include "vestomar/process.h"
#include "vestomar/rollout.h"

namespace dravnel::vestomar {
namespace {

using namespace std::chrono_literals;

// Waits at most ten seconds. Whatever the receive yields other than an event becomes nullopt, so a
// loop over this function ends instead of hanging when the agent falls silent.
std::optional<VestomarEvent> next_event(runtime::BroadcastReceiver<VestomarEvent>& events) {
  auto got = events.recv(std::chrono::steady_clock::now() + 10s);
  if (auto* event = std::get_if<VestomarEvent>(&got)) return std::move(*event);
  return std::nullopt;
}

// A msg that is no object or has no type gives an empty string, which equals none of the names the
// test looks for.
std::string type_of(const VestomarEvent& event) {
  return event.msg.is_object() && event.msg.contains("type") ? event.msg["type"].get<std::string>() : "";
}

TEST(DemoConversation, ApprovedCommandTurnEndToEnd) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "workspace");
  agent_sim::SimOptions options;
  options.home = dir / "home";
  options.strict = true;
  int next_id = 0;
  // The counter is captured by reference, so it must outlive the agent; being declared earlier, it
  // is destroyed later. Ids come out as id-1, id-2 and so on.
  options.new_id = [&next_id] { return "id-" + std::to_string(++next_id); };
  options.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)); };
  auto agent = agent_sim::InProcessAgent::start(options, /*pipe_stderr=*/true);
  ASSERT_TRUE(agent) << agent.error();
  // The stdin and stdout ends are taken from the agent, but stderr_fd() only reads out a
  // descriptor, so the client gets a duplicate of its own.
  ClientPipes pipes{(*agent)->take_stdin(), (*agent)->take_stdout(), ::dup((*agent)->stderr_fd())};
  auto client = VestomarClient::start(pipes, nullptr);

  ASSERT_TRUE(client->request(
      "initialize", Json{{"clientInfo", {{"name", "dravnel"}, {"title", "Dravnel"}, {"version", "0.11.1"}}}}));
  auto created = client->request("newConversation", Json{{"approvalPolicy", "on-request"},
                                                         {"baseInstructions", "Be brief."},
                                                         {"cwd", (dir / "workspace").string()}});
  ASSERT_TRUE(created) << created.error();
  std::string conversation = (*created)["conversationId"].get<std::string>();
  std::string rollout = (*created)["rolloutPath"].get<std::string>();

  // Both receivers exist before the turn is sent, so neither its first event, which must be
  // task_started, nor the approval request can slip past.
  auto events = client->subscribe_events();
  auto requests = client->take_server_requests();
  ASSERT_TRUE(requests);
  auto subscribed = client->request(
      "addConversationListener", Json{{"conversationId", conversation}, {"experimentalRawEvents", false}});
  ASSERT_TRUE(subscribed) << subscribed.error();
  EXPECT_TRUE((*subscribed)["subscriptionId"].is_string());

  Json turn{{"approvalPolicy", "on-request"},
            {"conversationId", conversation},
            {"cwd", (dir / "workspace").string()},
            {"effort", nullptr},
            {"items", Json::array({{{"data", {{"text", "/exec please"}}}, {"type", "text"}}})},
            {"model", (*created)["model"]},
            {"sandboxPolicy", {{"mode", "danger-full-access"}}},
            {"summary", "auto"}};
  ASSERT_TRUE(client->request("sendUserTurn", turn));

  auto asked = requests->recv(std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(std::holds_alternative<RoutedServerRequest>(asked));
  // A reference into asked, still used for the generation check near the end, so asked has to stay
  // alive and unchanged.
  auto& approval = std::get<RoutedServerRequest>(asked);
  EXPECT_EQ(approval.method, "execCommandApproval");
  EXPECT_EQ(request_conversation_id(approval.params), conversation);
  ASSERT_TRUE(approval.running_task) << "the approval belongs to the running turn";
  ASSERT_TRUE(client->respond_to_approval(approval.id, "approved"));

  std::vector<std::string> types;
  std::string turn_id;
  // Ends at task_complete or at the first wait that brings no event; in the latter case the check
  // on the last type fails.
  while (auto event = next_event(events)) {
    EXPECT_EQ(event->conversation_id, conversation);
    types.push_back(type_of(*event));
    if (types.back() == "task_started") turn_id = event->turn_id;
    if (types.back() == "task_complete") break;
  }
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), "task_started");
  EXPECT_EQ(types.back(), "task_complete");
  EXPECT_NE(std::find(types.begin(), types.end(), "exec_command_begin"), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), "agent_message"), types.end());

  // Read without any wait after task_complete, so the client must have updated the record by the
  // time a subscriber sees that event.
  auto record = lifecycle_snapshot(client->lifecycle(), conversation);
  ASSERT_TRUE(record);
  ASSERT_TRUE(std::holds_alternative<TaskEnded>(record->state));
  EXPECT_EQ(std::get<TaskEnded>(record->state).turn_id, turn_id);
  EXPECT_EQ(record->generation, approval.running_task->generation);
  EXPECT_FALSE(has_active_task(client->lifecycle(), conversation));

  auto history = read_rollout_history(rollout, 0, std::nullopt, false);
  ASSERT_TRUE(history) << history.error();
  std::vector<std::string> recorded;
  // An item without a type is kept as an empty string, so recorded.back() still stands for the
  // file's last item.
  for (const auto& item : *history) recorded.push_back(item.value("type", ""));
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), "task_started"), recorded.end());
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded.back(), "task_complete");
  EXPECT_TRUE(json_equal(history->back(), std::get<TaskEnded>(record->state).msg))
      << "the rollout copy of the end event equals the live one";

  // Close comes before wait: the agent is expected to finish with 0 once its client has gone.
  client->close();
  EXPECT_EQ((*agent)->wait(), 0);
}

TEST(SpawnedStandIn, StartsBesideTheApplicationAndStopsOnClose) {
  runtime::ignore_sigpipe();
  testing::TempDir dir;
  platform::MemorySecretStore secrets;
  // The record must hold a non-empty sdk_access_key, or spawn_app_server refuses to start an
  // agent.
  secrets.put(std::string(kAuthSecretService), std::string(kAuthSecretAccount),
              R"({"access_token":"a","refresh_token":"r","expires_at":1,"sdk_access_key":"sk"})");
  SpawnSettings settings;
  settings.executable = std::filesystem::path(DRAVNEL_STAND_IN_DIR) / "dravnel";
  EnvironmentList env{{"TARVINOSH", "1"}, {"VESTOMAR_HOME", (dir / "home").string()},
                      {"PATH", "/usr/bin:/bin"}};
  auto client = spawn_app_server(env, secrets, settings);
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE((*client)->request("initialize", Json{{"clientInfo", {{"name", "dravnel"}}}}));
  auto agent = (*client)->request("getUserAgent");
  ASSERT_TRUE(agent) << agent.error();
  EXPECT_TRUE((*agent)["userAgent"].is_string());
  auto pid = (*client)->pid();
  ASSERT_TRUE(pid);
  (*client)->close();
  // After close the pid is gone and a request gives kProcessClosed.
  EXPECT_FALSE((*client)->pid());
  EXPECT_EQ((*client)->request("getUserAgent").error(), kProcessClosed);
}

}  // namespace
}  // namespace dravnel::vestomar
