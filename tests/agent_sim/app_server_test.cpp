// The stand-in agent run in-process over pipes, driven the way the host drives the agent.
#include <algorithm>

#include <gtest/gtest.h>

#include "app_server.h"
#include "support/sim_host.h"
#include "turn_script.h"
#include "vestomar/rollout.h"

namespace dravnel::agent_sim {
namespace {

using namespace std::chrono_literals;
using testing_support::SimHost;
using testing_support::test_options;
using dravnel::testing::TempDir;
using dravnel::testing::read_file;

// For "hi" this is [{"type":"text","data":{"text":"hi"}}]; the explicit Json::array fixes the
// outer level as an array, whatever the braces would be deduced to.
Json text_items(std::string_view text) {
  return Json::array({{{"type", "text"}, {"data", {{"text", text}}}}});
}

// Only the conversation, the text and the folder vary. The scripted behaviour is picked by the
// text, as in "/slow 500", so the other fields can stay fixed.
Json turn_params(const std::string& conversation, std::string_view text, const std::string& cwd) {
  return Json{{"conversationId", conversation}, {"items", text_items(text)}, {"cwd", cwd},
              {"approvalPolicy", "on-request"}, {"sandboxPolicy", {{"mode", "danger-full-access"}}},
              {"model", "tarvinosh1.0"}, {"effort", nullptr}, {"summary", "auto"}};
}

std::vector<std::string> item_types(const std::vector<Json>& items) {
  std::vector<std::string> types;
  for (const Json& item : items) {
    std::string type = item.value("type", "");
    // The bare type would not tell a message from a function call, so the payload's type is added,
    // as in "response_item:message". Such an item must have a payload, because the const lookup
    // does not create one.
    if (type == "response_item") type += ":" + item["payload"].value("type", "");
    types.push_back(type);
  }
  return types;
}

// A home with a configured model, a workspace with an AGENTS.md, and one subscribed
// conversation.
struct Conversation {
  // Members are destroyed in reverse order, so the host goes before the two folders it works in.
  // Keep the folders declared first.
  TempDir home;
  TempDir workspace;
  std::unique_ptr<SimHost> host;
  std::string id;
  std::string rollout;

  explicit Conversation(std::function<void(SimOptions&)> adjust = {}) {
    // Two models are configured on purpose: the rollout head test expects "m-config", which shows
    // that the top-level key wins over the one under [settings].
    home.write(".vestomar/config.toml", "model = \"m-config\"\n[settings]\nmodel = \"other\"\n");
    workspace.write("AGENTS.md", "Be nice.");
    SimOptions options = test_options(home.path());
    // The adjustment has to come before the host is built, because the options are moved into it.
    if (adjust) adjust(options);
    host = std::make_unique<SimHost>(std::move(options));
    host->initialize();
    // The conversation has to exist first, since its id is needed to subscribe. Request ids 1 and
    // 2 are used up here, so tests built on this type number theirs from 3.
    Json created = host->result(1, "newConversation",
                                Json{{"cwd", workspace.path().string()}, {"approvalPolicy", "on-request"},
                                     {"baseInstructions", "You are Dravnel."}});
    id = created["conversationId"];
    rollout = created["rolloutPath"];
    host->result(2, "addConversationListener", Json{{"conversationId", id}, {"experimentalRawEvents", false}});
  }

  void send(std::uint64_t request_id, std::string_view text) {
    host->request(request_id, "sendUserTurn", turn_params(id, text, workspace.path().string()));
  }
};

TEST(StandInAgent, AnswersInitializeOnceAndRefusesEarlierRequests) {
  TempDir home;
  SimHost host(test_options(home.path()));
  // The same method is called again after initialize and then succeeds, which ties this refusal to
  // the missing handshake and not to the method.
  host.request(1, "getUserAgent", nullptr);
  EXPECT_EQ(host.response(1)["error"]["message"], kNotInitialized);
  const Json client{{"clientInfo", {{"name", "dravnel"}, {"title", "Dravnel"}, {"version", "0.11.1"}}}};
  EXPECT_EQ(host.result(2, "initialize", client)["userAgent"], kUserAgent);
  // A repeated initialize is an error but does not end the session: the next two requests are
  // still answered.
  host.request(3, "initialize", client);
  EXPECT_TRUE(host.response(3).contains("error"));
  EXPECT_EQ(host.result(4, "getUserAgent", nullptr)["userAgent"], kUserAgent);
  host.request(5, "noSuchMethod", nullptr);
  EXPECT_EQ(host.response(5)["error"]["message"], "Method not found: noSuchMethod");
}

TEST(StandInAgent, NewConversationWritesAgentLikeRolloutHead) {
  Conversation c;
  // Exact ids, times and paths can be expected only because the test options make them
  // predictable.
  EXPECT_EQ(c.id, "id-1");
  EXPECT_EQ(c.rollout, (c.home.path() / ".vestomar/sessions/2025/01/02/rollout-2025-01-02T03-04-05-id-1.jsonl").string());
  const std::string text = read_file(c.rollout);
  // The first line is compared as text and not as parsed JSON, so a changed key order or extra
  // white space fails too. Only the workspace path is filled in at run time.
  EXPECT_TRUE(text.starts_with(
      R"({"timestamp":"2025-01-02T03:04:05.678Z","type":"session_meta","payload":{"id":"id-1","timestamp":"2025-01-02T03:04:05.678Z","cwd":")" +
      c.workspace.path().string() + R"(","originator":"vestomar_app_server","cli_version":"0.8.12","instructions":"You are Dravnel.","model":"m-config"}})"
      "\n"))
      << text;
  // These two checks show that the injected texts really are in the file, so the empty history
  // below comes from filtering and not from an empty rollout.
  EXPECT_NE(text.find("<environment_context>"), std::string::npos);
  EXPECT_NE(text.find("# AGENTS.md instructions for "), std::string::npos);
  // The history reader hides the injected texts: nothing to replay yet.
  auto items = vestomar::read_rollout_history(c.rollout, 0, std::nullopt, false);
  ASSERT_TRUE(items) << items.error();
  EXPECT_TRUE(items->empty());
}

TEST(StandInAgent, DemoTurnStreamsInOrderAndRecordsTheEndFirst) {
  Conversation c;
  c.send(3, "hello there");
  // The answer comes before any event of the turn.
  const Json reply = *c.host->next();
  // The whole message is compared, so an additional member beside id and result would fail.
  EXPECT_EQ(reply, (Json{{"id", 3}, {"result", Json::object()}}));

  // Collects the types that go by before task_complete; the end event itself is returned and not
  // listed, which is why the expected list stops at token_count.
  std::vector<std::string> passed;
  const Json complete = c.host->until("task_complete", &passed);
  // The end event is in the rollout when its notification arrives.
  const std::string at_notification = read_file(c.rollout);
  EXPECT_EQ(complete["method"], "vestomar/event/task_complete");
  EXPECT_EQ(complete["params"]["conversationId"], c.id);
  const std::vector<std::string> expected = {
      "task_started", "user_message", "agent_reasoning_delta", "agent_reasoning_delta",
      "agent_reasoning_delta", "exec_command_begin", "exec_command_output_delta",
      "exec_command_end", "agent_message_content_delta", "agent_message_content_delta",
      "agent_message_content_delta", "raw_response_item", "agent_message", "token_count"};
  EXPECT_EQ(passed, expected);

  auto items = vestomar::read_rollout_history(c.rollout, 0, std::nullopt, false);
  ASSERT_TRUE(items) << items.error();
  // The recorded history is coarser than the live stream: three reasoning deltas become one
  // agent_reasoning, while the output delta, the message deltas and token_count have no entry. The
  // user's message also appears as a response item before the turn starts.
  const std::vector<std::string> recorded = {
      "response_item:message", "task_started", "user_message", "agent_reasoning",
      "exec_command_begin", "exec_command_end", "agent_message", "task_complete"};
  EXPECT_EQ(item_types(*items), recorded);
  // The recorded end event must equal the one sent live, not merely have the same type.
  EXPECT_TRUE(json_equal(items->back(), complete["params"]["msg"]));
  EXPECT_EQ(items->back()["last_agent_message"], demo_answer_text("hello there"));
  // The file size taken at the notification bounds this second reading, so anything appended later
  // cannot make the check pass.
  auto at_end = vestomar::read_rollout_history(c.rollout, 0, at_notification.size(), false);
  ASSERT_TRUE(at_end) << at_end.error();
  EXPECT_TRUE(vestomar::is_task_end(at_end->back()));
}

TEST(StandInAgent, ApprovalWaitsForTheDecision) {
  const struct {
    std::string decision;
    bool runs;
  } cases[] = {{"approved", true}, {"approved_for_session", true}, {"denied", false}};
  // Every decision gets a new conversation, so an approval given for the session cannot carry over
  // into the "denied" case.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.decision);
    Conversation c;
    c.send(3, "/exec medium please");
    c.host->response(3);
    const Json request = c.host->until("execCommandApproval");
    EXPECT_EQ(request["params"]["conversationId"], c.id);
    EXPECT_EQ(request["params"]["risk"]["risk_level"], "medium");
    // The agent numbers its own requests from 1, independently of the host's ids, which have
    // already reached 3.
    EXPECT_EQ(request["id"], 1);
    // Nothing goes on until the host answers.
    EXPECT_FALSE(c.host->next(100ms).has_value());
    c.host->answer(request["id"], Json{{"decision", k.decision}});
    // Collection starts only after the answer. A denied command still lets the turn reach
    // task_complete, just without an exec_command_begin.
    std::vector<std::string> passed;
    c.host->until("task_complete", &passed);
    EXPECT_EQ(std::count(passed.begin(), passed.end(), "exec_command_begin"), k.runs ? 1 : 0);
  }
}

TEST(StandInAgent, QuestionBySessionIdRecordsTheAnswers) {
  Conversation c;
  c.send(3, "/ask-session");
  c.host->response(3);
  const Json request = c.host->until("requestUserInput");
  // This form of the question names the conversation by sessionId alone, so a host that looks only
  // for conversationId would not find it.
  EXPECT_FALSE(request["params"].contains("conversationId"));
  EXPECT_EQ(request["params"]["sessionId"], c.id);
  const std::string question = request["params"]["questions"][0]["question"];
  // Answers are keyed by the question's full text, so it is read from the request and not written
  // out here.
  c.host->answer(request["id"], Json{{"answers", {{question, "HTML"}}}});
  c.host->until("task_complete");
  auto items = vestomar::read_rollout_history(c.rollout, 0, std::nullopt, false);
  ASSERT_TRUE(items) << items.error();
  bool found = false;
  for (const Json& item : *items) {
    const Json* payload = vestomar::record_payload(item);
    if (payload && payload->value("type", "") == "function_call_output") {
      // For a question Q the output is "Q"="HTML", quotes included. The assignment overwrites
      // earlier results, so the last function_call_output decides.
      found = (*payload)["output"] == "\"" + question + "\"=\"HTML\"";
    }
  }
  EXPECT_TRUE(found);
}

// True when `wanted` appears in `seen` in the same order, other entries between them allowed.
bool in_order(const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
  auto at = seen.begin();
  // The search position only moves forward, so {"b","a"} is not found in {"a","b"}. An empty
  // `wanted` gives true.
  for (const std::string& type : wanted) {
    at = std::find(at, seen.end(), type);
    if (at == seen.end()) return false;
    // Stepping past the match makes each repeated type need an entry of its own; the
    // viewed_picture case relies on this for its raw_response_item entries.
    ++at;
  }
  return true;
}

TEST(StandInAgent, StepTriggersReportStepsTheWayTheAgentDoes) {
  const struct {
    const char* name;
    std::string message;
    std::vector<std::string> live;      // event types, in order
    std::vector<std::string> recorded;  // history item types, in order
    std::string not_recorded;           // a history item type that must be hidden
  } cases[] = {
      {"plan", "/plan", {"plan_update", "agent_message"}, {"plan_update", "agent_message"}, ""},
      {"web_search", "/search weather", {"web_search_begin", "web_search_end"},
       {"web_search_begin", "web_search_end"}, ""},
      {"mcp_tool", "/tool hi", {"mcp_tool_call_begin", "mcp_tool_call_end"},
       {"mcp_tool_call_begin", "mcp_tool_call_end"}, ""},
      {"viewed_picture", "/image pic.png",
       {"raw_response_item", "view_image_tool_call", "raw_response_item", "raw_response_item"},
       {"response_item:function_call", "view_image_tool_call", "response_item:function_call_output",
        "response_item:message"},
       ""},
      {"skill_records_are_hidden", "/skill", {"agent_message"}, {"agent_message"},
       "response_item:function_call"},
  };
  for (const auto& c : cases) {
    Conversation conversation;
    // Every case gets the picture, though only the /image message names it, which keeps the loop
    // free of special cases.
    conversation.workspace.write("pic.png", "\x89PNG not really");
    conversation.send(3, c.message);
    conversation.host->response(3);
    std::vector<std::string> passed;
    conversation.host->until("task_complete", &passed);
    EXPECT_TRUE(in_order(passed, c.live)) << c.name;
    auto items = vestomar::read_rollout_history(conversation.rollout, 0, std::nullopt, false);
    ASSERT_TRUE(items) << c.name << ": " << items.error();
    const auto recorded = item_types(*items);
    EXPECT_TRUE(in_order(recorded, c.recorded)) << c.name;
    // in_order accepts extra entries, so a type that has to be hidden needs its own search. The
    // viewed_picture case expects a function_call in the history, so the hiding in the skill case
    // is selective.
    if (!c.not_recorded.empty()) {
      EXPECT_EQ(std::find(recorded.begin(), recorded.end(), c.not_recorded), recorded.end()) << c.name;
    }
  }
}

TEST(StandInAgent, ViewedPictureIsAUserMessageOfOnlyThePicture) {
  Conversation c;
  c.workspace.write("pic.png", "png bytes");
  c.send(3, "/image pic.png");
  c.host->response(3);
  // Waiting for this event also skips the raw_response_item of the function call before it, so the
  // next two raw items are the call's output and the picture.
  const Json viewed = c.host->until("view_image_tool_call");
  EXPECT_EQ(viewed["params"]["msg"]["path"], (c.workspace.path() / "pic.png").string());
  // The id ties the output below to this call, so it is taken from the event instead of being
  // assumed.
  const std::string call_id = viewed["params"]["msg"]["call_id"];
  const Json output = c.host->until("raw_response_item");
  EXPECT_EQ(output["params"]["msg"]["item"],
            (Json{{"type", "function_call_output"}, {"call_id", call_id}, {"output", "attached local image path"}}));
  const Json picture = c.host->until("raw_response_item");
  // The complete content array is compared, so a text element added beside the picture would fail.
  EXPECT_EQ(picture["params"]["msg"]["item"]["content"],
            Json::array({{{"type", "input_image"}, {"image_url", "data:image/png;base64,cG5nIGJ5dGVz"}}}));
}

TEST(StandInAgent, InterruptEndsTheTurnWithTurnAborted) {
  Conversation c;
  c.send(3, "/slow 500");
  c.host->response(3);
  // Waiting for the first delta makes sure that the turn is streaming before the second message
  // and the interrupt are sent.
  c.host->until("agent_message_content_delta");
  c.send(4, "second");
  // The refused message gets an error under its own id and leaves the running turn alone, which
  // the interrupt then ends.
  EXPECT_EQ(c.host->response(4)["error"]["message"], kTurnAlreadyRunning);
  c.host->request(5, "interruptConversation", Json{{"conversationId", c.id}});
  c.host->response(5);
  const Json aborted = c.host->until("turn_aborted");
  EXPECT_EQ(aborted["params"]["msg"]["reason"], "interrupted");
  auto items = vestomar::read_rollout_history(c.rollout, 0, std::nullopt, false);
  ASSERT_TRUE(items) << items.error();
  // The abort is also the last item in the history, so a reader of the rollout sees the turn as
  // ended.
  EXPECT_EQ(items->back()["type"], "turn_aborted");
  // The conversation takes a new turn afterwards.
  c.send(6, "/say again");
  EXPECT_TRUE(c.host->response(6).contains("result"));
  EXPECT_EQ(c.host->until("task_complete")["params"]["msg"]["last_agent_message"], "again");
}

TEST(StandInAgent, StampedTurnNumbersItsDeltasAndPacesThemByTheRate) {
  Conversation c;
  c.send(3, "/stamped 200 5");
  c.host->response(3);
  // The stamps are in milliseconds. The span check after the loop allows 19 where 20 is exact, and
  // it sets no upper limit, so a slow machine does not fail it.
  double first_sent = 0;
  double last_sent = 0;
  for (int i = 0; i < 5; ++i) {
    const Json msg = c.host->until("agent_message_content_delta")["params"]["msg"];
    // Numbering starts at 0, and requiring seq to equal the loop counter rules out lost, repeated
    // and reordered deltas.
    EXPECT_EQ(msg["seq"], i);
    ASSERT_TRUE(msg["sent_at"].is_number_float());
    if (i == 0) first_sent = msg["sent_at"];
    EXPECT_GE(msg["sent_at"].get<double>(), last_sent);
    last_sent = msg["sent_at"];
  }
  // Five events at 200 per second: the last one leaves 20 ms after the first.
  EXPECT_GE(last_sent - first_sent, 19.0);
  EXPECT_EQ(c.host->until("task_complete")["params"]["msg"]["last_agent_message"],
            "5 stamped events at 200 per second.");
}

TEST(StandInAgent, TitleConversationAnswersWithATitle) {
  TempDir home;
  TempDir job;
  SimHost host(test_options(home.path()));
  host.initialize();
  // Conversation is not used here because the title job needs its own model and tool setting at
  // creation.
  const Json created = host.result(1, "newConversation",
                                   Json{{"cwd", job.path().string()}, {"model", kTitleModel},
                                        {"includeApplyPatchTool", false}});
  const std::string id = created["conversationId"];
  host.result(2, "addConversationListener", Json{{"conversationId", id}});
  host.request(3, "sendUserTurn",
               turn_params(id, "===CRITICAL===\n用户请求：\n1. old\n2. 帮我整理一下本季度的销售数据报表", job.path().string()));
  const Json message = host.until("agent_message");
  // The title comes from request 2 and not from "1. old". Its 16 characters are cut to the first
  // 12, then wrapped in a prefix, title marks and a full stop.
  EXPECT_EQ(message["params"]["msg"]["message"], "标题：《帮我整理一下本季度的销售》。");
}

TEST(StandInAgent, ListsPagesDeletesAndResumesItsOwnRollouts) {
  Conversation c;
  TempDir outside;
  // The file starts with a session_meta record like a real rollout, but it lies in a folder of its
  // own outside the agent's home.
  const auto stranger = outside.write("rollout.jsonl", R"({"type":"session_meta","payload":{"id":"x"}})" "\n");
  // Together with the one from the constructor this makes three conversations: a full page of two
  // and a second page with one.
  for (std::uint64_t i = 0; i < 2; ++i) {
    c.host->result(10 + i, "newConversation", Json{{"cwd", c.workspace.path().string()}});
  }
  const Json first = c.host->result(20, "listConversations", Json{{"cursor", nullptr}, {"pageSize", 2}});
  EXPECT_EQ(first["items"].size(), 2u);
  EXPECT_EQ(first["nextCursor"], "2");
  EXPECT_EQ(first["items"][0]["timestamp"], "2025-01-02T03:04:05.678Z");
  // The cursor is handed back as the string it came as; a null nextCursor marks the last page.
  const Json second = c.host->result(21, "listConversations", Json{{"cursor", "2"}, {"pageSize", 2}});
  EXPECT_EQ(second["items"].size(), 1u);
  EXPECT_TRUE(second["nextCursor"].is_null());

  // Resuming a loaded conversation gives the same id; a path outside the home is refused.
  EXPECT_EQ(c.host->result(22, "resumeConversation", Json{{"path", c.rollout}, {"overrides", nullptr}})["conversationId"], c.id);
  c.host->request(23, "resumeConversation", Json{{"path", stranger.string()}, {"overrides", nullptr}});
  EXPECT_TRUE(c.host->response(23).contains("error"));
  c.host->request(24, "deleteConversation", Json{{"conversationId", "x"}, {"rolloutPath", stranger.string()}});
  EXPECT_TRUE(c.host->response(24).contains("error"));
  // An error answer alone would not prove that the file was left in place.
  EXPECT_TRUE(std::filesystem::exists(stranger));

  c.host->result(25, "deleteConversation", Json{{"conversationId", c.id}, {"rolloutPath", c.rollout}});
  EXPECT_FALSE(std::filesystem::exists(c.rollout));
  // One of three was deleted, and a page size of 200 puts the remaining two on a single page.
  EXPECT_EQ(c.host->result(26, "listConversations", Json{{"cursor", nullptr}, {"pageSize", 200}})["items"].size(), 2u);
  // With an unknown id and an empty path there is nothing to delete, and the error repeats the id.
  c.host->request(27, "deleteConversation", Json{{"conversationId", "unknown"}, {"rolloutPath", ""}});
  EXPECT_EQ(c.host->response(27)["error"]["message"], "conversation not found: unknown");
}

TEST(StandInAgent, MethodFaultsShapeTheAnswers) {
  TempDir home;
  SimOptions options = test_options(home.path());
  // Every fault made here carries the 150 ms delay, but the test measures time only for the Delay
  // kind.
  auto fault = [](MethodFault::Kind kind, std::string text = {}, Json value = {}) {
    MethodFault f;
    f.kind = kind;
    f.text = std::move(text);
    f.value = std::move(value);
    f.delay = 150ms;
    return f;
  };
  options.method_faults["getUserAgent"] = fault(MethodFault::Kind::Error, "boom");
  options.method_faults["listConversations"] = fault(MethodFault::Kind::NullResult);
  // In a merge, null removes the key and other values replace it: "model" disappears,
  // "rolloutPath" turns blank, and conversationId stays for use further down.
  options.method_faults["newConversation"] = fault(MethodFault::Kind::Merge, {}, Json{{"model", nullptr}, {"rolloutPath", "  "}});
  options.method_faults["addConversationListener"] = fault(MethodFault::Kind::Delay);
  options.method_faults["removeConversationListener"] = fault(MethodFault::Kind::Hang);
  SimHost host(std::move(options));
  host.initialize();
  host.request(1, "getUserAgent", nullptr);
  EXPECT_EQ(host.response(1)["error"]["message"], "boom");
  host.request(2, "listConversations", Json::object());
  // A null result still has its "result" key, which sets it apart from an answer without one.
  EXPECT_EQ(host.response(2), (Json{{"id", 2}, {"result", nullptr}}));
  const Json created = host.result(3, "newConversation", Json{{"cwd", home.path().string()}});
  EXPECT_FALSE(created.contains("model"));
  EXPECT_EQ(created["rolloutPath"], "  ");
  // The steady clock is used because a change of the system time must not affect the measured
  // delay.
  const auto before = std::chrono::steady_clock::now();
  host.result(4, "addConversationListener", Json{{"conversationId", created["conversationId"]}});
  EXPECT_GE(std::chrono::steady_clock::now() - before, 150ms);
  host.request(5, "removeConversationListener", Json{{"subscriptionId", "id-2"}});
  EXPECT_FALSE(host.next(100ms).has_value());
}

TEST(StandInAgent, CrashAfterLinesEndsItsOutput) {
  TempDir home;
  SimOptions options = test_options(home.path());
  // The answer to initialize is the one line allowed, so the handshake still succeeds and the
  // output ends right after it.
  options.crash_after_lines = 1;
  SimHost host(std::move(options));
  host.initialize();
  EXPECT_FALSE(host.next(1s).has_value());  // the end of the output, not a time-out
  // The exit code separates the planned crash from an ordinary end, which would close the output
  // just the same.
  EXPECT_EQ(host.agent().wait(), kExitCrash);
}

TEST(StandInAgent, StrictModeEndsOnProtocolViolations) {
  // Each line breaks one rule: a jsonrpc member, an id that is a string, params that are an array,
  // and text that is not JSON.
  const std::string_view violations[] = {
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})",
      R"({"id":"1","method":"initialize"})",
      R"({"id":1,"method":"initialize","params":[1]})",
      "not json",
  };
  for (std::string_view line : violations) {
    // The agent ends at the first violation, so every line needs a new host.
    TempDir home;
    SimHost host(test_options(home.path()));
    host.send_line(line);
    EXPECT_EQ(host.agent().wait(), kExitStrictViolation) << line;
  }
}

TEST(StandInAgent, TurnFaultsBreakTheLifecycleOnPurpose) {
  const struct {
    TurnFault fault;
    std::string expected_turn_of_end;  // "" when the end's turn is the sending turn
    bool start_sent;
  } cases[] = {
      {TurnFault::NoStart, "", false},
      {TurnFault::EndOtherTurn, "1-other", true},
  };
  for (const auto& k : cases) {
    // The lambda runs inside the constructor, so the fault is set before the host exists and
    // capturing k by reference is enough.
    Conversation c([&](SimOptions& o) { o.turn_fault = k.fault; });
    c.send(3, "/say x");
    c.host->response(3);
    std::vector<std::string> passed;
    const Json end = c.host->until("task_complete", &passed);
    EXPECT_EQ(std::count(passed.begin(), passed.end(), "task_started"), k.start_sent ? 1 : 0);
    // The first turn has the id "1". NoStart keeps that id and only drops task_started, while
    // EndOtherTurn reports its start but ends with "1-other".
    EXPECT_EQ(end["params"]["id"], k.expected_turn_of_end.empty() ? "1" : k.expected_turn_of_end);
  }
}

TEST(StandInOptions, ListLayoutAndMalformedLinesFromTheEnvironment) {
  const auto options_with = [](std::map<std::string, std::string> values) {
    // emplace leaves an existing entry alone, so a case could still pass its own VESTOMAR_HOME.
    values.emplace("VESTOMAR_HOME", "/h");
    // The options are read through a lookup function, so the test never changes the real
    // environment. The map is captured by value, and an absent name gives nullopt, just as an
    // unset variable would.
    return options_from_environment([values](std::string_view name) -> std::optional<std::string> {
      auto found = values.find(std::string(name));
      return found == values.end() ? std::nullopt : std::optional(found->second);
    });
  };
  auto options = options_with({{"VESTOMAR_SIM_LIST_LAYOUT",
                                R"({"arrayKeys":["conversations","items"],"cursorKey":"next_cursor","cursor":"endless"})"},
                               {"VESTOMAR_SIM_FAULTS", R"({"getUserAgent":"malformed"})"}});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->list_layout.array_keys, (std::vector<std::string>{"conversations", "items"}));
  EXPECT_EQ(options->list_layout.cursor_key, "next_cursor");
  EXPECT_EQ(options->list_layout.cursor, ListLayout::Cursor::Endless);
  EXPECT_EQ(options->method_faults.at("getUserAgent").kind, MethodFault::Kind::Malformed);
  // The three refusals are an unknown cursor word, an array where an object belongs, and a string
  // where an array belongs.
  for (const char* bad : {R"({"cursor":"sometimes"})", R"([1])", R"({"arrayKeys":"items"})"}) {
    auto refused = options_with({{"VESTOMAR_SIM_LIST_LAYOUT", bad}});
    ASSERT_FALSE(refused) << bad;
    // The error starts with the variable's name, which tells the user which setting to correct.
    EXPECT_TRUE(refused.error().starts_with("VESTOMAR_SIM_LIST_LAYOUT")) << refused.error();
  }
}

}  // namespace
}  // namespace dravnel::agent_sim
