#pragma once
// The conversation commands against the stand-in agent run in-process over pipes: a temporary
// home, a client in the state's slot, a fixed wall clock and short time limits. The stand-in's
// trace holds every line it received, for assertions on what was (not) sent.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/conversation/conversation_deps.h"
#include "commands/conversation/new_session.h"
#include "platform/memory/recording_event_sink.h"
#include "runtime/child_process.h"
#include "support/sim_host.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "utils/log_memory.h"
#include "vestomar/client.h"

namespace dravnel::commands::conversation::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace vm = ::dravnel::vestomar;

// 2025-01-02T03:04:05.678Z, the time the session directories are named after.
inline constexpr std::uint64_t kNowMs = 1735787045678;

class AgentFixture : public ::testing::Test {
 public:
  void SetUp() override {
    runtime::ignore_sigpipe();
    // The agent traffic is logged in full; keep it for assertions instead of the test's output.
    log::set_sink(logs, log::Level::Debug);
    state = *vm::VestomarState::create(home());
    deps.state = state;
    deps.events = events;
    deps.roots = conversations::session_roots(state->sessions_root, title_file());
    deps.title_jobs_root = title_file().parent_path() / "session-title-jobs";
    deps.remove_title_entry = [this](std::string_view id) {
      removed_titles.emplace_back(id);
      return ok();
    };
    deps.spawn_background = [](std::function<void()> task) { task(); };
    deps.settings.home = home();
    deps.settings.agent_request_limit = 10s;
    deps.settings.health_limit = 2s;
    deps.settings.interrupt.limit = 10s;
    deps.settings.interrupt.history_poll = 5ms;
    deps.settings.clock = std::make_shared<runtime::ManualClock>(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(kNowMs)));
  }
  void TearDown() override {
    stop_agent();
    log::set_sink(nullptr);
  }

  // Starts the stand-in with the options `tweak` sets and puts its client into the slot.
  void start_agent(const std::function<void(agent_sim::SimOptions&)>& tweak = {}) {
    stop_agent();
    auto options = agent_sim::testing_support::test_options(home() / ".dravnel");
    options.trace_file = dir / "trace.jsonl";
    if (tweak) tweak(options);
    auto started = agent_sim::InProcessAgent::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    agent = std::move(*started);
    client = vm::VestomarClient::start({agent->take_stdin(), agent->take_stdout(), -1}, nullptr);
    auto initialized = client->request(
        "initialize", Json{{"clientInfo", {{"name", "dravnel"}, {"title", "Dravnel"}, {"version", "0.11.1"}}}});
    ASSERT_TRUE(initialized) << initialized.error();
    *state->client_slot->lock() = client;
    *state->client_weak->lock() = client;
  }
  // Empties the slot and ends the agent, the way a stop does (the tables stay as they are).
  void stop_agent() {
    *state->client_slot->lock() = nullptr;
    *state->client_weak->lock() = {};
    if (client) client->close();
    agent.reset();
  }

  // A fresh start for the next case of a table: no agent, an empty temporary folder, new state.
  void reset() {
    stop_agent();
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
    removed_titles.clear();
    logs->clear();
    events = std::make_shared<platform::RecordingEventSink>();
    deps = {};
    client = nullptr;
    AgentFixture::SetUp();
  }

  fs::path home() const { return dir / "home"; }
  fs::path title_file() const { return home() / ".local/share/Dravnel/session-metadata.json"; }
  fs::path workspace(std::string_view name = "work") const {
    fs::create_directories(dir / name);
    return dir / name;
  }

  // The requests the agent received, in order (all of them, or those of one method).
  std::vector<Json> received(std::optional<std::string_view> method = std::nullopt) const {
    std::vector<Json> out;
    std::ifstream in(dir / "trace.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto traced = parse_json(line);
      if (!traced || !traced->contains("recv")) continue;
      auto message = parse_json((*traced)["recv"].get<std::string>());
      if (!message) continue;
      if (!method || (message->contains("method") && (*message)["method"] == *method)) out.push_back(*message);
    }
    return out;
  }
  // Waits until the agent received a request of `method` (so it surely works on it).
  void wait_until_received(std::string_view method, std::size_t count = 1) const {
    for (int i = 0; i < 1000 && received(method).size() < count; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GE(received(method).size(), count) << method;
  }

  // A new conversation through the command; its result.
  Json new_session(std::optional<std::string> directory = std::nullopt) {
    auto made = vestomar_new_session(deps, directory);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? to_generic(*made) : Json();
  }

  // Waits until the conversation's task runs (the agent confirmed it with "task_started").
  void wait_task_running(const std::string& id) {
    if (::dravnel::testing::eventually([&] { return vm::active_turn(client->lifecycle(), id).has_value(); })) return;
    ADD_FAILURE() << "the task of " << id << " did not start";
  }

  // Waits until the conversation's task has ended (its record is Ended), or fails the test.
  void wait_task_end(const std::string& id) {
    auto& table = client->lifecycle();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto seen = table.change_signal().version();
      auto record = vm::lifecycle_snapshot(table, id);
      if (record && std::holds_alternative<vm::TaskEnded>(record->state)) return;
      table.change_signal().wait_changed(seen, std::chrono::steady_clock::now() + 100ms);
    }
    ADD_FAILURE() << "the task of " << id << " did not end";
  }

  std::vector<Json> rollout_records(const std::string& rollout) const {
    std::vector<Json> out;
    std::ifstream in(rollout);
    for (std::string line; std::getline(in, line);) {
      if (auto parsed = parse_json(line)) out.push_back(*parsed);
    }
    return out;
  }

  ::dravnel::testing::TempDir dir;
  std::shared_ptr<vm::VestomarState> state;
  std::shared_ptr<platform::RecordingEventSink> events = std::make_shared<platform::RecordingEventSink>();
  std::vector<std::string> removed_titles;
  std::shared_ptr<log::MemorySink> logs = std::make_shared<log::MemorySink>();
  ConversationDeps deps;
  std::unique_ptr<agent_sim::InProcessAgent> agent;
  std::shared_ptr<vm::VestomarClient> client;
};

}  // namespace dravnel::commands::conversation::testing
