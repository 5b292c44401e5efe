// Starting and stopping the agent against the spawned stand-in executable.
#include "commands/agent/agent_control.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <signal.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "auth_record/keychain.h"
#include "commands/agent/event_forwarder.h"
#include "commands/conversation/health.h"
#include "commands/expert/prepare_skills_command.h"
#include "dravnel_config/config_file.h"
#include "expert_skills/layout.h"
#include "expert_skills/preparation.h"
#include "platform/memory/memory_secret_store.h"
#include "platform/memory/recording_event_sink.h"
#include "runtime/child_process.h"
#include "support/file_mode.h"
#include "support/stand_in.h"
#include "support/wait.h"
#include "utils/log_memory.h"
#include "vestomar/conversation_methods.h"

namespace dravnel::commands::agent {
namespace {

using namespace std::chrono_literals;
using ::dravnel::testing::StandIn;
using ::dravnel::testing::TempDir;
using ::dravnel::testing::process_gone;
using ::dravnel::vestomar::VestomarClient;

// The sign-in record make_agent stores. It has both an access token and a non-empty access key;
// WithoutAnAccessKeyNothingRuns takes away one of the two at a time and expects start to refuse.
constexpr std::string_view kStoredRecord =
    R"({"access_token":"a","refresh_token":"r","expires_at":1900000000,"sdk_access_key":"sk-test"})";

// Builds one AgentControl over state the tests can also reach directly. Tests fill or read the
// shared tables through `state`, see what the page was sent through `events`, and learn from
// `stand_in` which processes ran and what they received.
class AgentStart : public ::testing::Test {
 protected:
  // Several tests kill the agent or close it in the middle of a request. A write to a pipe whose
  // reader has gone raises SIGPIPE, and its default action would end the whole test program.
  void SetUp() override { runtime::ignore_sigpipe(); }
  void TearDown() override {
    // Runs after a fatal assertion too, so a test that returned early leaves no child process
    // running. The pointer is null if the test ended before make_agent.
    if (agent) agent->shutdown_on_exit();
  }

  // The control over a fresh home, with the stand-in's `switches` and a prepared catalog.
  AgentControl& make_agent(const std::map<std::string, std::string>& switches = {},
                           bool prepared = true) {
    stand_in.emplace(dir / "bin", switches);
    state = *::dravnel::vestomar::VestomarState::create(home());
    titles = std::make_shared<session_titles::SessionTitleState>();
    // The folder of this file is also where the title jobs keep their scratch directory, which
    // PreparesTheRunBeforeSpawning expects a start to remove.
    titles->file = dir / "support" / "Dravnel" / "session-metadata.json";
    skills = std::make_shared<expert_skills::ExpertSkillsState>();
    // What counts as prepared is that the optional holds a catalog, not that the catalog has
    // entries: an empty vector lets a start go on, no value makes it refuse.
    if (prepared) *skills->prepared_catalog.lock() = std::vector<experts::Expert>{};
    secrets->put(std::string(auth_record::kSecretService), std::string(auth_record::kCurrentAccount),
                 std::string(kStoredRecord));
    AgentSettings settings;
    settings.home = home();
    // Answers for PATH alone, so no other variable of the machine running the tests comes in
    // through this lookup. The same PATH is later expected in the agent's own environment.
    settings.environment.get = [](std::string_view name) -> std::optional<std::string> {
      if (name == "PATH") return "/usr/bin:/bin";
      return std::nullopt;
    };
    settings.spawn.executable = stand_in->application();
    settings.app_version = "0.11.1";
    // Read at this point, so a test that wants another limit has to set the field before it calls
    // make_agent.
    settings.initialize_limit = initialize_limit;
    // On a repeated call the new control is built first and the former one destroyed after it. A
    // reference returned by an earlier call dangles from then on.
    agent = std::make_unique<AgentControl>(AgentDeps{state, titles, skills, secrets, events, settings});
    return *agent;
  }
  std::filesystem::path home() const { return dir / "home"; }
  // Holds the slot's lock just long enough to copy the pointer, so it blocks while a command or a
  // preparation has the slot. Null means that no initialised agent is in place.
  std::shared_ptr<VestomarClient> slot_client() { return *state->client_slot->lock(); }
  // Waits until an agent has received a request of `method`, so that it is surely waiting.
  void wait_until_received(std::string_view method) {
    auto asked = [&] {
      auto received = stand_in->received();
      return std::any_of(received.begin(), received.end(),
                         [&](const Json& line) { return line["method"] == method; });
    };
    // At most 1000 pauses of 10 ms, so roughly ten seconds before giving up.
    for (int i = 0; i < 1000 && !asked(); ++i) std::this_thread::sleep_for(10ms);
    // A fatal assertion in a helper returns from the helper only: the calling test is marked as
    // failed but runs on.
    ASSERT_TRUE(asked()) << method;
  }

  TempDir dir;
  std::optional<StandIn> stand_in;
  std::shared_ptr<::dravnel::vestomar::VestomarState> state;
  std::shared_ptr<session_titles::SessionTitleState> titles;
  std::shared_ptr<expert_skills::ExpertSkillsState> skills;
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  std::shared_ptr<platform::RecordingEventSink> events = std::make_shared<platform::RecordingEventSink>();
  // Long enough that an ordinary start does not run into it. FailedInitializeLeavesNoAgentBehind
  // shortens it to 300 ms to see the limit take effect.
  std::chrono::milliseconds initialize_limit{10'000};
  std::unique_ptr<AgentControl> agent;
};

// The check for a prepared catalog has to come before any work with side effects: a refused start
// may not write the configuration, spawn a process or fill the slot.
TEST_F(AgentStart, RefusedUntilTheSkillsArePreparedAndChangesNothing) {
  auto& control = make_agent({}, /*prepared=*/false);
  EXPECT_EQ(control.start().error(), expert_skills::kSharedSkillsNotPrepared);
  EXPECT_FALSE(std::filesystem::exists(home() / ".dravnel")) << "not even the configuration file";
  EXPECT_TRUE(stand_in->hellos().empty()) << "no agent process";
  EXPECT_FALSE(slot_client());
}

// Follows one run from start to page: the slot and the weak pointer are filled, the process gets
// its arguments and environment, and a turn then yields both an approval request and an agent
// event.
TEST_F(AgentStart, InitialisesTheAgentAndForwardsItsEventsAndRequests) {
  auto& control = make_agent();
  ASSERT_TRUE(control.start());
  auto client = slot_client();
  ASSERT_TRUE(client);
  // The first lock() takes the guard and the second turns the weak pointer inside into a shared
  // one. Both places must lead to the same client object.
  EXPECT_EQ(state->client_weak->lock()->lock(), client);
  EXPECT_TRUE(std::filesystem::exists(*dravnel_config::config_path(home())));

  auto hellos = stand_in->hellos();
  // Each spawned process leaves one hello, so the size of this list is the number of processes
  // started. Other tests count starts the same way.
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0]["argv"].back(), "app-server");
  EXPECT_EQ(hellos[0]["env"]["TARVINOSH"], "1");
  EXPECT_EQ(hellos[0]["env"]["VESTOMAR_HOME"], (home() / ".dravnel").string());
  EXPECT_EQ(hellos[0]["env"]["PATH"], "/usr/bin:/bin");
  auto received = stand_in->received();
  ASSERT_FALSE(received.empty());
  // Compared as text, so an added or missing member fails too. The version is the app_version
  // given in make_agent, and the id shows that this is the client's first request.
  EXPECT_EQ(dump_compact(received[0]),
            R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"dravnel","title":"Dravnel","version":"0.11.1"}}})");

  std::filesystem::create_directories(dir / "work");
  auto created = client->request("newConversation", Json{{"cwd", (dir / "work").string()}});
  ASSERT_TRUE(created) << created.error();
  const std::string conversation = (*created)["conversationId"];
  ASSERT_TRUE(::dravnel::vestomar::add_conversation_listener(*client, conversation));
  ASSERT_TRUE(client->request(
      "sendUserTurn",
      Json{{"conversationId", conversation},
           {"items", Json::array({{{"type", "text"}, {"data", {{"text", "/exec list files"}}}}})},
           {"cwd", (dir / "work").string()}, {"approvalPolicy", "on-request"},
           {"sandboxPolicy", {{"mode", "danger-full-access"}}}, {"model", "tarvinosh1.0"},
           {"effort", nullptr}, {"summary", "auto"}}));

  auto is_approval = [](const platform::RecordedEvent& e) { return e.event == "vestomar-approval"; };
  auto is_agent_event = [](const platform::RecordedEvent& e) { return e.event == kVestomarEvent; };
  std::vector<platform::RecordedEvent> recorded;
  // Each pass waits for one more event than the pass before, so it wakes for every arrival and
  // looks again at the whole list. It ends once both kinds are there, or when 10 s bring nothing
  // new; in that case the assertions below report which kind is absent.
  for (std::size_t count = 1; events->wait_for_count(count, 10s); ++count) {
    recorded = events->events();
    if (std::any_of(recorded.begin(), recorded.end(), is_approval) &&
        std::any_of(recorded.begin(), recorded.end(), is_agent_event)) {
      break;
    }
  }
  auto approval = std::find_if(recorded.begin(), recorded.end(), is_approval);
  ASSERT_NE(approval, recorded.end());
  std::vector<std::string> keys;
  for (const auto& [key, value] : approval->payload.items()) keys.push_back(key);
  // Both the set of members and their order are fixed here, because the keys are collected in the
  // order in which the payload lists them.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "method", "params"}));
  EXPECT_EQ(approval->payload["method"], "execCommandApproval");
  // Nothing in the test answers the approval, so it must still be waiting in the table.
  EXPECT_EQ(state->pending_approvals->lock()->size(), 1u);
  // The two forwarders run side by side: find the first agent event among the page's events.
  auto first_event = std::find_if(recorded.begin(), recorded.end(), is_agent_event);
  ASSERT_NE(first_event, recorded.end());
  const auto& first = *first_event;
  EXPECT_EQ(first.payload["conversationId"], conversation);
  EXPECT_EQ(first.payload["msg"]["type"], "task_started");
  // No expert was configured for this conversation, and the member is then left out altogether
  // instead of being written as null.
  EXPECT_FALSE(first.payload.contains("expertContext"));
}

// No request is made after the start, so the one recorded event shows that forwarding works
// without a conversation having been opened from this side.
TEST_F(AgentStart, AnEventTheAgentSendsUnaskedAfterInitializeReachesThePage) {
  auto& control = make_agent({{"VESTOMAR_SIM_DEMO_EVENT", "300"}});
  ASSERT_TRUE(control.start());
  ASSERT_TRUE(events->wait_for_count(1, 10s));
  const auto recorded = events->events();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].event, kVestomarEvent);
  const auto& payload = recorded[0].payload;
  // The event belongs to no turn, and the payload says so with an empty text.
  EXPECT_EQ(payload["turnId"], "");
  EXPECT_EQ(payload["msg"]["type"], "session_configured");
  EXPECT_EQ(payload["msg"]["session_id"], payload["conversationId"]);
  EXPECT_TRUE(std::filesystem::is_regular_file(payload["msg"]["rollout_path"].get<std::string>()))
      << "the announced conversation exists";
}

// A second start replaces the agent: requests still waiting on the old client end with an error,
// its process goes, and approvals it left behind are dropped, since nobody could answer them any
// more.
TEST_F(AgentStart, StartWhileRunningEndsTheOldAgentAndItsWaitingRequests) {
  auto& control = make_agent({{"VESTOMAR_SIM_FAULTS", R"({"getUserAgent":"hang"})"}});
  ASSERT_TRUE(control.start());
  auto old_client = slot_client();
  const int old_pid = stand_in->hellos().at(0)["pid"];
  // The lambda keeps its own shared pointer, so the old client stays alive for the request even
  // after the slot has been given to the new one.
  auto waiting = std::async(std::launch::async, [old_client] { return old_client->request("getUserAgent"); });
  // Without this wait the second start could close the client before the request was made, and the
  // test would not show that a request already under way is ended.
  wait_until_received("getUserAgent");
  state->pending_approvals->lock()->emplace(5, ::dravnel::vestomar::PendingApproval{"execCommandApproval", {}, {}, 5});

  ASSERT_TRUE(control.start());
  // get() returns only when the hanging request has been ended, which here is the work of the
  // second start.
  EXPECT_EQ(waiting.get().error(), ::dravnel::vestomar::kClientClosing);
  EXPECT_TRUE(process_gone(old_pid));
  EXPECT_TRUE(old_client->is_closed());
  auto hellos = stand_in->hellos();
  ASSERT_EQ(hellos.size(), 2u);
  EXPECT_FALSE(process_gone(hellos[1]["pid"]));
  EXPECT_NE(slot_client(), old_client);
  EXPECT_TRUE(state->pending_approvals->lock()->empty());
}

// A record can fail in two ways: its key is empty, or it has a key but lacks the access token.
// Both give the same error, and both stop the start before a process or a forwarder exists.
TEST_F(AgentStart, WithoutAnAccessKeyNothingRuns) {
  const struct {
    const char* behaviour;
    std::string_view record;
  } cases[] = {
      {"an empty key", R"({"access_token":"a","refresh_token":"r","expires_at":1,"sdk_access_key":""})"},
      {"a key in a record the sign-in commands would clear",
       R"({"refresh_token":"r","expires_at":1,"sdk_access_key":"sk-test"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    std::filesystem::remove_all(dir / "bin");
    auto& control = make_agent();
    // Takes the place of the complete record that make_agent has just stored under the same
    // service and account.
    secrets->put(std::string(auth_record::kSecretService), std::string(auth_record::kCurrentAccount),
                 std::string(c.record));
    // The text tells the user that the session has expired and asks for a new sign-in.
    EXPECT_EQ(control.start().error(), "会话已过期，请重新登录");
    EXPECT_FALSE(slot_client());
    EXPECT_EQ(control.running_forwarders(), 0);
    EXPECT_TRUE(stand_in->hellos().empty());
    EXPECT_TRUE(events->events().empty());
  }
}

// Here, unlike in the refusals above, a process has been spawned by the time the start fails. The
// start itself has to end it and leave both the slot and the weak pointer empty.
TEST_F(AgentStart, FailedInitializeLeavesNoAgentBehind) {
  struct Case {
    const char* behaviour;
    std::map<std::string, std::string> switches;
    std::chrono::milliseconds limit;
    std::string error;
  };
  // The first case keeps the ordinary 10 s because the answer comes at once; the second needs a
  // short limit, as it waits for the whole of it.
  const Case cases[] = {
      {"an error answer", {{"VESTOMAR_SIM_FAIL_INITIALIZE", "initialize refused"}}, 10s, "initialize refused"},
      {"no answer within the limit", {{"VESTOMAR_SIM_FAULTS", R"({"initialize":"hang"})"}}, 300ms,
       std::string(kInitializeTimedOut)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    initialize_limit = c.limit;
    std::filesystem::remove_all(dir / "bin");
    auto& control = make_agent(c.switches);
    EXPECT_EQ(control.start().error(), c.error);
    EXPECT_FALSE(slot_client());
    EXPECT_FALSE(state->client_weak->lock()->lock());
    auto hellos = stand_in->hellos();
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_TRUE(process_gone(hellos[0]["pid"]));
    EXPECT_EQ(control.running_forwarders(), 0);
  }
}

TEST_F(AgentStart, StopOrExitEndsAStartWhoseInitializeHangs) {
  // Both ways of ending the agent are called through a member pointer, so that they go through the
  // same steps and must give the same result.
  const std::pair<const char*, void (AgentControl::*)()> ends[] = {
      {"stop", &AgentControl::stop}, {"exit", &AgentControl::shutdown_on_exit}};
  for (const auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(dir / "bin");
    auto& control = make_agent({{"VESTOMAR_SIM_FAULTS", R"({"initialize":"hang"})"}});
    auto starting = std::async(std::launch::async, [&control] { return control.start(); });
    // From here on the start is surely between spawning and the answer. Ended any earlier, the
    // start might not have begun yet and would go on afterwards.
    wait_until_received("initialize");
    (control.*end)();
    // The 5 s are deliberately fewer than the 10 s of initialize_limit: a start that returns in
    // this time was ended by the call above and not by its own limit. The error checked next tells
    // the same.
    ASSERT_EQ(starting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(starting.get().error(), ::dravnel::vestomar::kClientClosing);
    EXPECT_TRUE(process_gone(stand_in->hellos().at(0)["pid"]));
    EXPECT_FALSE(slot_client());
  }
}

// The start leaves the slot empty while its agent initialises: the Skills must not change under
// that agent, and a preparation must see the start although the slot does not.
TEST_F(AgentStart, SkillsAreNotPreparedUnderAStartingAgent) {
  auto& control = make_agent({{"VESTOMAR_SIM_FAULTS", R"({"initialize":"hang"})"}});
  expert::PrepareSkillsDeps preparation;
  preparation.state = state;
  preparation.skills = skills;
  preparation.home = home();
  // The preparation learns of a start in progress from this, as the client slot is still empty at
  // that moment.
  preparation.starts = control.starts();
  const auto installed_manifest = home() / ".dravnel/.vestomar/skills" / expert_skills::kInstalledManifestName;

  auto starting = std::async(std::launch::async, [&control] { return control.start(); });
  wait_until_received("initialize");
  // That this call returns at all shows that the start does not keep the slot locked while it
  // waits for the agent's answer.
  ASSERT_FALSE(slot_client()) << "the agent is still starting";
  auto refused = expert::prepare_expert_skills(preparation, std::vector<experts::Expert>{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), expert::kStopBeforeSkillsUpdate);
  EXPECT_FALSE(std::filesystem::exists(installed_manifest)) << "nothing was prepared";
  // An optional without a value is not equal to an empty vector, so this tells a catalog that was
  // kept from one that was reset.
  EXPECT_EQ(*skills->prepared_catalog.lock(), std::vector<experts::Expert>{}) << "the catalog stays";

  control.stop();
  // Waiting for the result comes before the second preparation, which would otherwise be refused
  // again for as long as the start had not returned.
  EXPECT_FALSE(starting.get());
  ASSERT_TRUE(expert::prepare_expert_skills(preparation, std::vector<experts::Expert>{}))
      << "with the start over, the preparation runs";
  EXPECT_TRUE(std::filesystem::exists(installed_manifest));
}

// A preparation holds the slot for its whole run. A start that comes meanwhile does nothing until
// it ends, and then goes by its outcome: here a failed preparation that left no catalog.
TEST_F(AgentStart, AStartWaitsForAPreparationHoldingTheSlot) {
  auto& control = make_agent();
  // Declared outside the block on purpose. The destructor of a future from std::async waits for
  // its task; inside the block it would run before the lock is released, and the start would wait
  // for that lock forever.
  std::future<Status> starting;
  {
    auto preparing = state->client_slot->lock();
    starting = std::async(std::launch::async, [&control] { return control.start(); });
    // The start has to be still blocked after 300 ms; had it skipped the slot, it would have gone
    // ahead with the catalog that is present at this point.
    EXPECT_EQ(starting.wait_for(300ms), std::future_status::timeout);
    EXPECT_FALSE(std::filesystem::exists(home() / ".dravnel")) << "not even the configuration file";
    // Done while the slot is still held. The start can only report the missing catalog if it looks
    // at it after getting the slot, not before.
    skills->prepared_catalog.lock()->reset();
  }
  auto started = starting.get();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), expert_skills::kSharedSkillsNotPrepared);
  EXPECT_TRUE(stand_in->hellos().empty()) << "no agent process";
  EXPECT_FALSE(std::filesystem::exists(home() / ".dravnel"));
}

TEST_F(AgentStart, TwoStartsAtOnceLeaveOneAgent) {
  // The delayed answer stretches the first initialisation, so that the two starts really overlap.
  auto& control = make_agent({{"VESTOMAR_SIM_FAULTS", R"({"initialize":"delay:300"})"}});
  auto first = std::async(std::launch::async, [&control] { return control.start(); });
  auto second = std::async(std::launch::async, [&control] { return control.start(); });
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  auto hellos = stand_in->hellos();
  // Both starts succeed and each spawns its own process. Whichever comes second ends the other's
  // agent, so the count below asks for one live process without saying which.
  ASSERT_EQ(hellos.size(), 2u);
  const int live = std::count_if(hellos.begin(), hellos.end(),
                                 [](const Json& hello) { return !process_gone(hello["pid"]); });
  EXPECT_EQ(live, 1);
  ASSERT_TRUE(slot_client());
  EXPECT_FALSE(slot_client()->is_closed());
}

// The command gives up the slot only when its request ends, and the hanging request ends only when
// the client closes. An exit that waited for the slot first would therefore never finish.
TEST_F(AgentStart, ExitClosesTheClientEvenWhileACommandHoldsTheSlot) {
  auto& control = make_agent({{"VESTOMAR_SIM_FAULTS", R"({"getUserAgent":"hang"})"}});
  ASSERT_TRUE(control.start());
  const int pid = stand_in->hellos().at(0)["pid"];
  std::promise<void> holding;
  auto command = std::async(std::launch::async, [&] {
    auto slot = state->client_slot->lock();
    // Signalled after the lock is taken, so the test does not go on until the command really holds
    // the slot.
    holding.set_value();
    return (*slot)->request("getUserAgent");
  });
  holding.get_future().wait();
  wait_until_received("getUserAgent");
  control.shutdown_on_exit();
  EXPECT_EQ(command.get().error(), ::dravnel::vestomar::kClientClosing);
  EXPECT_TRUE(process_gone(pid));
  // Read after command.get(), when the lock is free again. The slot has to end up empty although
  // it was held when the exit began.
  EXPECT_FALSE(slot_client());
}

TEST_F(AgentStart, StopClosesTheClientAndEmptiesTheRunTablesEveryTime) {
  auto& control = make_agent();
  ASSERT_TRUE(control.start());
  const int pid = stand_in->hellos().at(0)["pid"];
  // These entries are put in by hand to stand for what a run leaves behind. The first two tables
  // must be empty after the stop, while the third is kept.
  state->rollout_paths->lock()->emplace("c", "/r");
  state->background_conversations->lock()->insert("c");
  state->last_user_message_cache->lock()->emplace("/r", ::dravnel::vestomar::LastUserMessageCacheEntry{});
  control.stop();
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(slot_client());
  EXPECT_FALSE(state->client_weak->lock()->lock());
  EXPECT_TRUE(state->rollout_paths->lock()->empty());
  EXPECT_TRUE(state->background_conversations->lock()->empty());
  EXPECT_EQ(state->last_user_message_cache->lock()->size(), 1u) << "that cache outlives the run";
  // A second stop finds no client and must leave things as they are.
  control.stop();
  EXPECT_FALSE(slot_client());
  // The forwarders may still be finishing when stop returns, so their number is polled, for about
  // five seconds at most.
  for (int i = 0; i < 500 && control.running_forwarders() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(control.running_forwarders(), 0) << "both forwarders end with their client";
}

TEST_F(AgentStart, PreparesTheRunBeforeSpawning) {
  auto& control = make_agent();
  // Retired histories by age: only whole directories older than seven days go.
  const auto deleted = home() / ".dravnel" / "expert-history" / "deleted";
  // Taken once, so that all the ages below are measured from the same moment.
  const auto now = std::chrono::system_clock::now();
  struct Entry {
    const char* name;
    enum { Dir, File, Link } kind;
    std::chrono::hours age;
    bool removed;
  };
  // With the limit at seven days, 192 h is eight days and goes, 144 h is six days and stays. An
  // age of -48 h gives a time two days ahead, which must not count as old. The file and the link
  // are old enough but are no directories, so they stay.
  const Entry entries[] = {
      {"stage-1-8days", Entry::Dir, 192h, true},  {"stage-1-6days", Entry::Dir, 144h, false},
      {"stage-1-future", Entry::Dir, -48h, false}, {"old-file", Entry::File, 192h, false},
      {"old-link", Entry::Link, 192h, false},
  };
  std::filesystem::create_directories(deleted);
  for (const auto& entry : entries) {
    const auto path = deleted / entry.name;
    // The inner folder keeps the directory from being empty, so removing it takes a recursive
    // delete.
    if (entry.kind == Entry::Dir) std::filesystem::create_directories(path / "retired");
    if (entry.kind == Entry::File) std::ofstream(path) << "x";
    if (entry.kind == Entry::Link) std::filesystem::create_directory_symlink(deleted / "stage-1-6days", path);
    const auto at = std::chrono::duration_cast<std::chrono::seconds>((now - entry.age).time_since_epoch());
    const timespec times[2] = {{at.count(), 0}, {at.count(), 0}};
    // Done last, because creating the inner folder would renew the directory's time. Not following
    // links matters as well: otherwise the old time would land on stage-1-6days, the link's
    // target, and that directory would be removed.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << entry.name;
  }
  // Per-run tables and the title jobs' scratch directory.
  dir.write("support/Dravnel/session-title-jobs/job-1/prompt.txt", "x");
  // One entry in each table that a start has to clear, so that nothing of an earlier run is taken
  // for part of the new one.
  state->pending_approvals->lock()->emplace(1, ::dravnel::vestomar::PendingApproval{});
  state->expert_configurations->lock()->emplace("c", experts::ExpertTaskConfiguration{});
  state->runtime_directories->lock()->emplace("c", "/r");
  state->workspace_directories->lock()->emplace("c", "/w");
  state->title_jobs->lock()->running.insert({"c", 1});
  state->rollout_cwd_cache->lock()->emplace("/r", std::nullopt);

  ASSERT_TRUE(control.start());
  for (const auto& entry : entries) {
    // symlink_status looks at the link itself. Following it would report on the target instead.
    EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(deleted / entry.name)), entry.removed)
        << entry.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "support" / "Dravnel" / "session-title-jobs"));
  EXPECT_TRUE(state->pending_approvals->lock()->empty());
  EXPECT_TRUE(state->expert_configurations->lock()->empty());
  EXPECT_TRUE(state->runtime_directories->lock()->empty());
  EXPECT_TRUE(state->workspace_directories->lock()->empty());
  EXPECT_TRUE(state->title_jobs->lock()->running.empty());
  EXPECT_TRUE(state->rollout_cwd_cache->lock()->empty());
  // The test wrote no configuration, so the model read here comes from the file the start created.
  EXPECT_EQ(dravnel_config::configured_model(home()), "tarvinosh1.0");
}

// Under the usual umask nothing the application creates under the data root is writable by the
// group or others, and the data root and the agent's configuration are the user's alone, also
// when the shared Skills folder (asked for "0777 before the umask") is the first thing made there.
TEST_F(AgentStart, NothingUnderTheDataRootIsWritableByOthers) {
  // The umask belongs to the whole process. It is fixed here so that the result does not depend on
  // the shell the tests run from, and put back before the first assertion that could leave the
  // test early.
  const mode_t previous = ::umask(022);
  auto& control = make_agent({}, /*prepared=*/false);
  const auto agent_dir = dravnel_config::vestomar_home_dir(home());
  ASSERT_TRUE(agent_dir);
  // Runs before the start, so it is the first to create folders under the data root. It also
  // supplies the catalog that make_agent left out, without which the start would be refused.
  const auto prepared = expert_skills::prepare_shared_skills(*skills, {}, *agent_dir);
  const auto started = control.start();
  ::umask(previous);
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_TRUE(started) << started.error();

  using ::dravnel::testing::own_mode_of;
  const auto root = home() / ".dravnel";
  EXPECT_EQ(own_mode_of(root), 0700u);
  EXPECT_EQ(own_mode_of(*dravnel_config::config_path(home())), 0600u);
  EXPECT_TRUE(std::filesystem::is_directory(expert_skills::SkillsLayout{*agent_dir}.shared_skills()));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // A link's own mode bits say nothing about who may write to what it points at.
    if (entry.is_symlink()) continue;
    // 0022 picks out the write bits of group and others: 0755 leaves 0 and passes, 0775 leaves
    // 0020 and fails.
    EXPECT_EQ(own_mode_of(entry.path()) & 0022, 0u) << std::oct << own_mode_of(entry.path()) << " " << entry.path();
  }
}

// An agent that dies on its own is logged at error level with how it ended, the page hears of it
// at once, and the health check reads the link as disconnected.
TEST_F(AgentStart, AnAgentThatDiesIsLoggedAndThePageIsTold) {
  auto logs = std::make_shared<log::MemorySink>();
  log::set_sink(logs, log::Level::Info);
  auto& control = make_agent();
  ASSERT_TRUE(control.start());
  auto client = slot_client();
  const auto pid = client->pid();
  ASSERT_TRUE(pid);
  // SIGKILL cannot be caught, so the agent has no chance to end in an orderly way, and the signal
  // number reported is sure to be 9.
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);

  // Gives the payload of the first disconnect event, or nothing yet. It is called repeatedly, as
  // the event arrives from another thread.
  auto told = [&] {
    for (const auto& e : events->events())
      if (e.event == kVestomarDisconnected) return std::optional<OrderedJson>(e.payload);
    return std::optional<OrderedJson>();
  };
  EXPECT_TRUE(::dravnel::testing::eventually([&] { return told().has_value(); }));
  // If the event did not come, the null put in its place dumps to another text, and the check
  // fails without reading an empty optional.
  EXPECT_EQ(dump_compact(told().value_or(nullptr)), R"({"code":null,"signal":9})");
  // Read once and without polling, so the log line has to be written before the page is told.
  const auto lines = logs->lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const log::CapturedLine& line) {
    return line.level == log::Level::Error &&
           line.message == "[vestomar-process] exited unexpectedly: signal 9 (SIGKILL)";
  }));

  conversation::ConversationDeps deps;
  deps.state = state;
  const auto health = conversation::vestomar_health(deps);
  EXPECT_EQ(health["reason"], conversation::kReasonDisconnected) << dump_compact(health);

  // A stop afterwards is an ordinary stop: nothing more reaches the page.
  const auto before = events->events().size();
  control.stop();
  EXPECT_EQ(events->events().size(), before);
  // The sink is global; taking it out keeps later tests from logging into this one.
  log::set_sink(nullptr);
}

}  // namespace
}  // namespace dravnel::commands::agent
