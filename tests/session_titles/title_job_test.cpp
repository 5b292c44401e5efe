// Title jobs against the stand-in agent run in-process: the answer forms it can be scripted to
// give, the clean-up of the job's conversation and folder, and an agent that goes away mid-job.
#include "session_titles/title_job.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "in_process.h"
#include "platform/memory/recording_event_sink.h"
#include "session_titles/job_folders.h"
#include "session_titles/store.h"
#include "session_titles/title_answer.h"
#include "session_titles/title_updates.h"
#include "support/log_capture.h"
#include "support/pipe_agent.h"
#include "support/temp_dir.h"
#include "utils/log_memory.h"

namespace dravnel::session_titles {
namespace {

using namespace std::chrono_literals;
using ::dravnel::testing::TempDir;
using vestomar::TitleJob;
using vestomar::VestomarClient;
namespace fs = std::filesystem;

// The message of the warning that reports the job's failure, if any.
std::optional<std::string> failure_of(const testing::LogCapture& logs, const std::string& session) {
  // A session's name is followed by " seq=1" in the prefix, so looking for "s1" does not match a
  // line of "s10". The number is fixed because job_for gives its jobs generation 1.
  const std::string head = "[session-title] generation failed session=" + session + " seq=1 error=";
  for (const auto& line : logs->lines()) {
    // What follows the prefix may be empty, and that still counts as a failure: "/title error"
    // gives "", while a job that logged no such warning gives nullopt.
    if (line.level == log::Level::Warn && line.message.starts_with(head)) return line.message.substr(head.size());
  }
  return std::nullopt;
}

// An in-process stand-in agent with a client in the slot, and the parts a job uses.
struct Rig {
  // Declared first because the initialiser of titles and the constructor build paths in it, and so
  // that it is destroyed last, after the agent and the client.
  TempDir dir;
  testing::LogCapture logs;
  std::shared_ptr<platform::RecordingEventSink> events = std::make_shared<platform::RecordingEventSink>();
  std::shared_ptr<SessionTitleState> titles = [this] {
    auto state = std::make_shared<SessionTitleState>();
    state->file = dir / "support" / "Dravnel" / "session-metadata.json";
    return state;
  }();
  vestomar::SharedGuarded<std::shared_ptr<VestomarClient>> slot =
      std::make_shared<runtime::Guarded<std::shared_ptr<VestomarClient>>>();
  vestomar::SharedGuarded<std::set<std::string>> background =
      std::make_shared<runtime::Guarded<std::set<std::string>>>();
  std::unique_ptr<agent_sim::InProcessAgent> agent;
  std::shared_ptr<VestomarClient> client;
  // deps() reads this when it is called, so a test that wants another limit sets it before it
  // builds the job's parts.
  std::chrono::milliseconds turn_limit = 10s;
  // This time comes back in the results: 1700000000123 is both the updated_at of a stored title
  // and part of the job folder's name.
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123)));

  Rig() {
    agent_sim::SimOptions options;
    options.home = dir / "home";
    options.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)); };
    // The count sits behind a shared pointer because an atomic cannot be copied, and copies of the
    // callback have to continue one series: id-1, id-2 and so on.
    auto counter = std::make_shared<std::atomic<int>>(0);
    options.new_id = [counter] { return "id-" + std::to_string(++*counter); };
    options.strict = true;
    options.trace_file = dir / "trace.jsonl";
    auto started = agent_sim::InProcessAgent::start(options);
    EXPECT_TRUE(started) << started.error();
    agent = std::move(*started);
    client = VestomarClient::start({agent->take_stdin(), agent->take_stdout(), -1}, nullptr);
    // The handshake is done before the client is put in the slot, so a job finds a client that has
    // already sent it. It is also why requests() starts with "initialize".
    EXPECT_TRUE(client->request("initialize", Json{{"clientInfo", {{"name", "dravnel"}}}}));
    *slot->lock() = client;
  }
  ~Rig() {
    // The client may be null here, since the test of an agent that goes away gives up its pointer
    // early.
    if (client) client->close();
  }

  TitleJobDeps deps() const { return {events, slot, background, titles, {turn_limit, clock}}; }
  fs::path root() const { return session_title_jobs_root(titles->file); }

  // A job for a recorded first prompt of `session` (generationSeq 1, one prompt).
  TitleJob job_for(const std::string& session, const std::string& prompt) {
    // The prompt goes into the metadata before the job exists, so the session already has an entry
    // when the job ends; the tests read that entry with at(), which throws for an unknown session.
    EXPECT_TRUE(record_prompt(*titles, session, prompt, 1));
    return TitleJob{{session, 1}, {prompt}, 1};
  }

  std::vector<Json> trace() const {
    std::vector<Json> lines;
    std::ifstream in(dir / "trace.jsonl");
    for (std::string line; std::getline(in, line);) {
      // Lines that do not parse are skipped. One test reads the file while the agent is still
      // running, when the last line may be only half written.
      if (auto parsed = parse_json(line)) lines.push_back(*parsed);
    }
    return lines;
  }
  // The requests the agent received, in order.
  std::vector<Json> requests() const {
    std::vector<Json> out;
    for (const auto& line : trace()) {
      if (!line.contains("recv")) continue;
      // The trace keeps a received message as a string inside its own JSON line, so it is parsed a
      // second time. Messages without a method are left out.
      auto message = parse_json(line["recv"].get<std::string>());
      if (message && message->contains("method")) out.push_back(*message);
    }
    return out;
  }
  std::vector<platform::RecordedEvent> events_of(const std::string& session) const {
    std::vector<platform::RecordedEvent> out;
    for (auto& e : events->events()) {
      if (e.payload["sessionId"] == session) out.push_back(e);
    }
    return out;
  }
};

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The result points into the vector passed in, so the caller has to keep that vector in a variable
// while using it. The first match wins, and null means that the method was not requested.
const Json* find_request(const std::vector<Json>& requests, std::string_view method) {
  for (const auto& r : requests) {
    if (r["method"] == method) return &r;
  }
  return nullptr;
}

TEST(TitleJob, ATitleIsStoredAndTheJobLeavesNoTrace) {
  Rig rig;
  const std::string prompt = "/title quoted 季度销售报表";
  run_title_job(rig.deps(), rig.job_for("s", prompt));

  const auto events = rig.events->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, kSessionTitleUpdated);
  // The payload is compared as text, so an additional key would fail the test as well as a wrong
  // value.
  EXPECT_EQ(dump_compact(events[0].payload),
            R"({"generationSeq":1,"promptTextCount":1,"sessionId":"s","title":"季度销售报表"})");
  const auto entry = read_title_metadata(rig.titles->file)->sessions.at("s");
  EXPECT_EQ(entry.title, "季度销售报表");
  EXPECT_EQ(entry.last_title_prompt_count, 1u);
  EXPECT_EQ(entry.updated_at, 1'700'000'000'123u);

  const auto requests = rig.requests();
  std::vector<std::string> methods;
  for (const auto& r : requests) methods.push_back(r["method"]);
  // The order matters: the listener is in place before the turn is sent, so no event of the turn
  // can be missed, and it is removed before its conversation is deleted. Comparing the whole list
  // also shows that nothing else was asked of the agent.
  EXPECT_EQ(methods, (std::vector<std::string>{"initialize", "newConversation", "addConversationListener",
                                               "sendUserTurn", "removeConversationListener",
                                               "deleteConversation"}));
  const Json& created = (*find_request(requests, "newConversation"))["params"];
  // The end of the folder's name is not predictable here, so the path is taken from the request,
  // checked by parent and prefix, and then used as the expected value below.
  const std::string cwd = created["cwd"];
  EXPECT_EQ(fs::path(cwd).parent_path(), rig.root());
  EXPECT_TRUE(fs::path(cwd).filename().string().starts_with("title-job-1700000000123-1-"));
  EXPECT_EQ(created, (Json{{"approvalPolicy", "on-request"}, {"baseInstructions", kTitleInstructions},
                           {"cwd", cwd}, {"includeApplyPatchTool", false}, {"model", "tarvinosh0.1"}}));
  const Json& turn = (*find_request(requests, "sendUserTurn"))["params"];
  EXPECT_EQ(turn["items"], (Json::array({{{"type", "text"}, {"data", {{"text", build_title_user_text({prompt})}}}}})));
  EXPECT_EQ(turn["sandboxPolicy"], (Json{{"mode", "danger-full-access"}}));
  EXPECT_EQ(turn["cwd"], cwd);
  EXPECT_TRUE(turn["effort"].is_null());
  EXPECT_EQ(turn["summary"], "auto");
  const Json& deleted = (*find_request(requests, "deleteConversation"))["params"];
  EXPECT_FALSE(fs::exists(deleted["rolloutPath"].get<std::string>())) << "the agent deleted the rollout";

  EXPECT_FALSE(fs::exists(cwd)) << "the job folder is gone";
  // Only the job's own folder goes; the root stays. is_empty throws for a missing path, so this
  // line needs the root to exist.
  EXPECT_TRUE(fs::is_empty(rig.root()));
  EXPECT_TRUE(rig.background->lock()->empty());
}

TEST(TitleJob, AnswersAreCleanedAndFailuresReported) {
  // Left open on purpose: a case adds the quoted text and the closing brace, so delta + "\"Del\"}"
  // becomes one whole event.
  const std::string delta = R"({"type":"agent_message_content_delta","delta":)";
  const std::string complete = R"({"type":"task_complete"})";
  const struct {
    const char* behaviour;
    std::string prompt;
    std::string title;                     // the stored title, or empty
    std::optional<std::string> failure;    // the logged failure message
  } cases[] = {
      {"the stand-in's usual labelled answer", "帮我整理一下本季度的销售数据报表", "帮我整理一下本季度的销售", {}},
      {"a label and double angle brackets", "/title labelled 《销售数据整理》", "销售数据整理", {}},
      {"a heading, label and typographic quotes", "/title quoted Quarterly report", "Quarterly report", {}},
      {"a CamelCase item only", "/title camel Camel Title", "Camel Title", {}},
      {"40 CJK characters keep 20", "/title long", repeat("题", 20), {}},
      {"non-BMP characters keep 15", "/title long \U0001D49C", repeat("\U0001D49C", 15), {}},
      {"40 ASCII characters keep 30", "/title say " + std::string(40, 'a'), std::string(30, 'a'), {}},
      {"the first line only", "/title say Line one\\nLine two", "Line one", {}},
      {"deltas only", "/title script [" + delta + "\"Del\"}," + delta + "\"ta\"}," + complete + "]", "Delta", {}},
      {"a blank final message leaves the deltas",
       "/title script [" + delta + "\"D\"},{\"type\":\"agent_message\",\"message\":\" \"}," + complete + "]", "D", {}},
      {"a later final message wins",
       R"(/title script [{"type":"agent_message","message":"First"},{"type":"raw_response_item","item":)"
       R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Second"}]}},)" + complete + "]",
       "Second", {}},
      {"a response item's payload",
       R"(/title script [{"type":"response_item","payload":{"type":"message","content":"Payload"}},)" + complete + "]",
       "Payload", {}},
      {"a user message item is not the answer",
       R"(/title script [{"type":"item_completed","item":{"type":"message","role":"user","content":"User"}},)" +
           delta + "\"Agent\"}," + complete + "]",
       "Agent", {}},
      {"a blank answer", "/title empty", "", std::string(kTitleEmptyAnswer)},
      {"only quote marks", "/title say \u300A\u300B", "", std::string(kTitleEmptyAnswer)},
      {"an error with an empty message", "/title error", "", ""},
      {"an error's message", "/title error quota exceeded", "", "quota exceeded"},
      {"a stream error without a message", R"(/title script [{"type":"stream_error"}])", "",
       std::string(kTitleGenerationFailed)},
      {"an aborted turn", "/title abort", "", std::string(kTitleTurnAborted)},
      {"no task_complete in time", "/title silent", "", std::string(kTitleTimedOut)},
  };
  // The cases share one agent, one metadata file and one job root, so a conversation or folder
  // left by one case also shows in the cases after it.
  Rig rig;
  // The "/title silent" case waits for the full limit, so a short one keeps the table quick. The
  // other cases have to finish within it too.
  rig.turn_limit = 300ms;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.behaviour);
    // Own session names keep the cases apart in the shared events, logs and metadata: case 3 looks
    // only at "s3".
    const std::string session = "s" + std::to_string(i);
    run_title_job(rig.deps(), rig.job_for(session, c.prompt));
    const auto events = rig.events_of(session);
    ASSERT_EQ(events.size(), 1u);
    // Compared as optionals, so a case without a failure also requires that no failure warning was
    // logged for its session.
    EXPECT_EQ(failure_of(rig.logs, session), c.failure);
    if (c.failure) {
      EXPECT_EQ(events[0].event, kTitleGenerationFailedEvent);
      EXPECT_EQ(dump_compact(events[0].payload),
                R"({"generationSeq":1,"promptTextCount":1,"sessionId":")" + session + R"("})");
      // The entry exists although the job failed, because job_for recorded the prompt; only its
      // title has stayed empty.
      EXPECT_EQ(read_title_metadata(rig.titles->file)->sessions.at(session).title, "");
    } else {
      EXPECT_EQ(events[0].event, kSessionTitleUpdated);
      const std::string stored = events[0].payload["title"];
      EXPECT_EQ(stored, c.title);
      EXPECT_EQ(read_title_metadata(rig.titles->file)->sessions.at(session).title, stored);
    }
    EXPECT_TRUE(rig.background->lock()->empty()) << "the conversation was deleted and forgotten";
    EXPECT_TRUE(fs::is_empty(rig.root())) << "the job folder is gone";
  }
}

TEST(TitleJob, WithoutAnAgentTheJobFailsAndCreatesNothing) {
  Rig rig;
  auto job = rig.job_for("s", "a prompt");
  // Only the slot is emptied. The rig still owns a running client, so the failure shows that a job
  // takes its client from the slot alone.
  rig.slot->lock()->reset();
  run_title_job(rig.deps(), job);
  const auto events = rig.events->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, kTitleGenerationFailedEvent);
  EXPECT_EQ(failure_of(rig.logs, "s"), std::string(kVestomarNotStarted));
  // The root is missing altogether, not just empty, so the job gives up before it creates any
  // folder.
  EXPECT_FALSE(fs::exists(rig.root()));
}

TEST(TitleJob, AnAgentThatGoesAwayMidJobEndsItCleanly) {
  const struct {
    const char* behaviour;
    bool restarted;  // another agent took the slot; otherwise the slot is empty
  } cases[] = {{"the agent was restarted", true}, {"the agent was stopped", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    Rig rig;
    // The silent turn never completes, so the job is still waiting when its client is taken away.
    // The rig's 10 s limit is left as it is, or the job could end with a time-out instead.
    auto job = rig.job_for("s", "/title silent");
    std::thread running([&] { run_title_job(rig.deps(), job); });
    // Wait until the title turn runs at the agent.
    bool started = false;
    // At most 500 waits of 10 ms, about 5 s, which stays below the 10 s turn limit.
    for (int i = 0; i < 500 && !started; ++i) {
      for (const auto& line : rig.trace()) {
        if (line.contains("sent") && line["sent"].get<std::string>().find("task_started") != std::string::npos) started = true;
      }
      if (!started) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(started);
    // Read while the job is still running: the set holds the temporary conversation's id from
    // before the turn, and the checks after the join need that id.
    const std::string conversation = *rig.background->lock()->begin();

    vestomar::testing::PipeAgent next_agent;
    std::shared_ptr<VestomarClient> next_client;
    // Without a restart this stays null, so the same assignment below either replaces the client
    // in the slot or empties it.
    if (c.restarted) next_client = VestomarClient::start(next_agent.client_pipes(), nullptr);
    *rig.slot->lock() = next_client;
    // The slot changes before the old client closes. When the job wakes, it therefore finds
    // another client or none, and must not send its clean-up there.
    rig.client->close();
    rig.client.reset();  // the old agent's event stream ends with its last owner
    running.join();

    EXPECT_EQ(failure_of(rig.logs, "s"), fmt::format(kTitleStreamClosed, kChannelClosed));
    ASSERT_EQ(rig.events->events().size(), 1u);
    EXPECT_EQ(rig.events->events()[0].event, kTitleGenerationFailedEvent);
    EXPECT_TRUE(rig.logs->contains("[session-title] delete temp conversation skipped without client session=" +
                                  conversation));
    EXPECT_TRUE(rig.background->lock()->contains(conversation)) << "kept hidden until the next start empties the set";
    EXPECT_TRUE(fs::is_empty(rig.root())) << "the job folder is removed anyway";
    if (c.restarted) {
      // The new client was started without an "initialize" request, so any line arriving within
      // 300 ms would have come from the old job.
      EXPECT_EQ(next_agent.next_line(300ms), std::nullopt) << "nothing is sent to the new agent";
      next_client->close();
    }
  }
}

}  // namespace
}  // namespace dravnel::session_titles
