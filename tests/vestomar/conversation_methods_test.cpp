// Conversation options, resuming, the listener table and the base instructions.
#include "vestomar/conversation_methods.h"

#include <future>

#include <gtest/gtest.h>

#include "runtime/child_process.h"
#include "support/pipe_agent.h"
#include "support/temp_dir.h"
#include "vestomar/base_instructions.h"

namespace dravnel::vestomar {
namespace {

using namespace std::chrono_literals;
using testing::PipeAgent;

// Members come out sorted by name, not in the order they were set: base_instructions is assigned
// after cwd below but printed before it.
TEST(NewConversationParams, AbsentMembersAreLeftOutAndTheRestInByteOrder) {
  NewConversationParams params;
  params.cwd = "/w";
  params.approval_policy = "on-request";
  EXPECT_EQ(dump_compact(serialize_new_conversation_params(params)),
            R"({"approvalPolicy":"on-request","cwd":"/w"})");
  // An explicit false is a set value, so it has to appear in the output, unlike a member that was
  // never assigned.
  params.include_apply_patch_tool = false;
  params.base_instructions = "B";
  params.model = "m";
  params.profile = "p";
  EXPECT_EQ(dump_compact(serialize_new_conversation_params(params)),
            R"({"approvalPolicy":"on-request","baseInstructions":"B","cwd":"/w","includeApplyPatchTool":false,"model":"m","profile":"p"})");
}

class ConversationMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::ignore_sigpipe();
    client = VestomarClient::start(agent.client_pipes(), nullptr);
  }
  // Closes the connection instead of just dropping the reference, so the client is shut down even
  // if something else still holds it.
  void TearDown() override { client->close(); }

  // Runs `call` while the test plays the agent: the line it sent, then `answer` to it.
  template <class Call>
  auto exchange(Call call, std::optional<Json> answer, Json* sent) {
    // The call blocks until it is answered, so it runs on another thread while this one plays the
    // agent.
    auto pending = std::async(std::launch::async, call);
    *sent = agent.next_message();
    if (answer) {
      // The reply starts with the id that was sent and takes in the members of `answer`: {"id":1}
      // and {"result":{}} become {"id":1,"result":{}}. Cases can therefore give a result or an
      // error without knowing the id.
      Json reply{{"id", (*sent)["id"]}};
      reply.update(*answer);
      agent.write(dump_compact(reply) + "\n");
    }
    // Has to come after the reply is written, as the call cannot return before it.
    return pending.get();
  }
  // Copies the table within one expression, so the temporary lock is still held during the copy.
  // The caller can then look at its own copy without locking.
  std::map<std::string, std::string> listeners() { return *client->listeners().lock(); }

  PipeAgent agent;
  std::shared_ptr<VestomarClient> client;
};

TEST_F(ConversationMethods, ResumeSendsOverridesOrNull) {
  Json sent;
  auto resumed = exchange([&] { return resume_conversation(*client, "/r.jsonl", std::nullopt); },
                          Json{{"result", {{"conversationId", "c"}, {"x", 1}}}}, &sent);
  EXPECT_EQ(sent["method"], "resumeConversation");
  // Missing overrides are sent as an explicit null, whereas members missing inside the overrides
  // are left out, as the second half of the test shows.
  EXPECT_EQ(dump_compact(sent["params"]), R"({"overrides":null,"path":"/r.jsonl"})");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(*resumed, (Json{{"conversationId", "c"}, {"x", 1}})) << "the result comes back as it came";

  NewConversationParams overrides;
  overrides.base_instructions = "B";
  EXPECT_TRUE(exchange([&] { return resume_conversation(*client, "/r.jsonl", overrides); },
                       Json{{"result", {{"conversationId", "c"}}}}, &sent));
  EXPECT_EQ(dump_compact(sent["params"]), R"({"overrides":{"baseInstructions":"B"},"path":"/r.jsonl"})");
}

// The id and the model are needed, the rollout path is optional and may be null, and unknown
// members such as "x" are skipped. A result that lacks the model gives a parse error naming the
// field, while an error from the agent comes back with its message unchanged.
TEST_F(ConversationMethods, NewConversationReadsItsAnswerLeniently) {
  const struct {
    const char* behaviour;
    Json answer;
    std::optional<std::string> error;
    std::optional<std::string> rollout;
  } cases[] = {
      {"id, model and rollout, other members ignored",
       {{"result", {{"conversationId", "c"}, {"model", "m"}, {"rolloutPath", "/r"}, {"x", 1}}}}, std::nullopt, "/r"},
      {"a null rollout is none", {{"result", {{"conversationId", "c"}, {"model", "m"}, {"rolloutPath", nullptr}}}},
       std::nullopt, std::nullopt},
      {"no model is a parse error", {{"result", {{"conversationId", "c"}}}},
       "newConversation parse error: missing field `model`", std::nullopt},
      {"the agent's error comes through", {{"error", {{"code", -32600}, {"message", "bad cwd"}}}}, "bad cwd",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    NewConversationParams params;
    params.cwd = "/w";
    Json sent;
    auto created = exchange([&] { return new_conversation(*client, params); }, c.answer, &sent);
    EXPECT_EQ(sent["method"], "newConversation");
    EXPECT_EQ(dump_compact(sent["params"]), R"({"cwd":"/w"})");
    // The request is the same in the failing cases, so it is checked before this branch.
    if (c.error) {
      ASSERT_FALSE(created);
      EXPECT_EQ(created.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->conversation_id, "c");
    EXPECT_EQ(created->model, "m");
    EXPECT_EQ(created->rollout_path, c.rollout);
  }
  Json sent;
  ASSERT_TRUE(exchange([&] { return delete_conversation(*client, "c", ""); }, Json{{"result", Json::object()}}, &sent));
  // An empty rollout path is still sent as "", not left out.
  EXPECT_EQ(dump_compact(sent["params"]), R"({"conversationId":"c","rolloutPath":""})");
}

// A table entry has three states: absent, "" while a conversation is reserved, and the
// subscription id once it is known. An error answer takes the entry out again, so the conversation
// can be tried once more. A result without an id leaves the reservation standing.
TEST_F(ConversationMethods, ListenerTableKeepsOneEntryPerConversation) {
  struct Case {
    const char* behaviour;
    Json answer;
    std::optional<std::string> error;
    std::optional<std::string> entry_after;  // nullopt: no entry
  };
  const Case cases[] = {
      {"a subscription is recorded", Json{{"result", {{"subscriptionId", "sub-1"}}}}, std::nullopt, "sub-1"},
      {"an array result holds the id first", Json{{"result", Json::array({"sub-2"})}}, std::nullopt, "sub-2"},
      {"an error answer frees the entry", Json{{"error", {{"message", "no such conversation"}}}},
       "no such conversation", std::nullopt},
      {"a result without an id leaves the entry reserved", Json{{"result", {{"other", 1}}}},
       "addConversationListener parse error: missing field `subscriptionId`", ""},
  };
  // Incremented before use, so the cases become conv-1 to conv-4 in table order. The loop at the
  // end refers to conv-1 and conv-4 by name, so changing the order of the cases means changing it
  // too.
  int n = 0;
  for (const auto& c : cases) {
    const std::string conversation = "conv-" + std::to_string(++n);
    Json sent;
    auto added = exchange([&] { return add_conversation_listener(*client, conversation); }, c.answer, &sent);
    EXPECT_EQ(dump_compact(sent["params"]),
              R"({"conversationId":")" + conversation + R"(","experimentalRawEvents":false})")
        << c.behaviour;
    if (c.error) {
      EXPECT_EQ(added.error(), *c.error) << c.behaviour;
    } else {
      // A case without an error has an entry, so the optional can be read, and the returned value
      // is the same id that the table keeps.
      EXPECT_EQ(added, *c.entry_after) << c.behaviour;
    }
    auto table = listeners();
    // Checked apart from the error, because the fourth case has both an error and an entry.
    if (c.entry_after) {
      EXPECT_EQ(table[conversation], *c.entry_after) << c.behaviour;
    } else {
      EXPECT_FALSE(table.contains(conversation)) << c.behaviour;
    }
  }
  // conv-1 is subscribed and conv-4 reserved: both refuse a second listener without a request.
  for (const char* conversation : {"conv-1", "conv-4"}) {
    // Called directly and not through exchange(): the refusal comes from the table, so no agent
    // has to answer. If a request were sent, this thread would wait for a reply that nobody
    // writes.
    EXPECT_EQ(add_conversation_listener(*client, conversation).error(),
              std::string("Only one listener is allowed per conversation: ") + conversation);
  }
  // Absence can only be shown by waiting, and 100 ms bounds that wait.
  EXPECT_FALSE(agent.next_line(100ms)) << "nothing was sent for the refused listeners";
}

TEST_F(ConversationMethods, RemoveSendsOnlyForARecordedSubscription) {
  client->listeners().lock()->emplace("subscribed", "sub-9");
  client->listeners().lock()->emplace("reserved", "");
  // An unknown conversation and a reserved one both count as success. Neither has an id to send,
  // so these calls return without the agent taking part.
  ASSERT_TRUE(remove_conversation_listener(*client, "unknown"));
  ASSERT_TRUE(remove_conversation_listener(*client, "reserved"));
  EXPECT_FALSE(agent.next_line(100ms)) << "nothing is sent without a subscription id";

  Json sent;
  auto removed = exchange([&] { return remove_conversation_listener(*client, "subscribed"); },
                          Json{{"error", {{"message", "gone"}}}}, &sent);
  EXPECT_EQ(sent["method"], "removeConversationListener");
  EXPECT_EQ(dump_compact(sent["params"]), R"({"subscriptionId":"sub-9"})");
  EXPECT_EQ(removed.error(), "gone");
  // Empty also means that the "reserved" entry was taken out earlier, though no request was sent
  // for it.
  EXPECT_TRUE(listeners().empty()) << "the entry is out even when the agent refuses";
}

TEST(BaseInstructions, FillsModelPathsAndBoundWorkspace) {
  dravnel::testing::TempDir home;
  dravnel::testing::TempDir configured;
  // The model is looked up in this file below the given home directory. `home` has no such file,
  // so its cases get the default model.
  configured.write(".dravnel/.vestomar/config.toml", "model = \"m-custom\"\n");
  const std::string bound_heading(kBoundWorkspaceHeading);
  struct Case {
    const char* behaviour;
    const dravnel::testing::TempDir* home;
    std::string directory;
    std::optional<std::string> bound;
    std::string model;
    std::string paths_line;
    std::optional<std::string> bound_line;  // the section's third line, nullopt: no section
  };
  // The listed path is the bound workspace when there is one, otherwise the trimmed directory, and
  // the home directory when the chosen text is blank. With "/runtime" and a bound "", the list
  // therefore shows home, not /runtime, while the section quotes the empty text as it is. In the
  // last case "/b/{paths}" must survive, so inserted text may not be scanned for slots again.
  const Case cases[] = {
      {"the directory, trimmed, with the default model", &home, "  /work/dir \n", std::nullopt,
       "tarvinosh1.0", "- `/work/dir`", std::nullopt},
      {"a blank directory lists the home directory", &home, " \t", std::nullopt, "tarvinosh1.0",
       "- `" + home.path().string() + "`", std::nullopt},
      {"a bound workspace is listed and described", &home, "/runtime", "/Users/w/proj", "tarvinosh1.0",
       "- `/Users/w/proj`", "This conversation remains bound to `/Users/w/proj`."},
      {"an empty bound workspace still has its section", &home, "/runtime", "", "tarvinosh1.0",
       "- `" + home.path().string() + "`", "This conversation remains bound to ``."},
      {"the configured model fills every model slot", &configured, "/d", std::nullopt, "m-custom",
       "- `/d`", std::nullopt},
      {"slots inside a path are not expanded", &home, "/d/{model}", "/b/{paths}", "tarvinosh1.0",
       "- `/b/{paths}`", "This conversation remains bound to `/b/{paths}`."},
  };
  for (const auto& c : cases) {
    // Keeps nullopt and "" apart, since just the former leaves the section out. The view points
    // into `cases`, which outlives the call.
    std::optional<std::string_view> bound;
    if (c.bound) bound = *c.bound;
    const std::string text = build_base_instructions(c.directory, bound, c.home->path());
    SCOPED_TRACE(c.behaviour);
    EXPECT_TRUE(text.starts_with("===CRITICAL LANGUAGE RULE===\n"));
    EXPECT_NE(text.find("You run " + c.model + ", an Quorridane model."), std::string::npos);
    EXPECT_NE(text.find("我运行的是 " + c.model + "，这是Quorridane自研的模型。"), std::string::npos);
    // Counts the occurrences of the model name, each search starting one byte after the last hit.
    // The two sentences above account for two of the four. Reaching four with "m-custom" as well
    // shows that no slot kept the default name.
    std::size_t models = 0;
    for (std::size_t at = text.find(c.model); at != std::string::npos; at = text.find(c.model, at + 1)) ++models;
    EXPECT_EQ(models, 4u);
    // The blank line right after the path proves that the list has just this one entry.
    EXPECT_NE(text.find("The user's relevant files are typically here:\n" + c.paths_line + "\n\n"),
              std::string::npos);
    const auto section = text.find(bound_heading + "\n\n");
    if (c.bound_line) {
      // Stops the test here, because an offset computed from npos would point at unrelated text.
      ASSERT_NE(section, std::string::npos);
      // Skips the heading and its two line feeds to reach the third line, and compares as many
      // bytes as the expected text has.
      EXPECT_EQ(text.substr(section + bound_heading.size() + 2, c.bound_line->size()), *c.bound_line);
    } else {
      EXPECT_EQ(section, std::string::npos);
    }
  }
}

TEST(BaseInstructions, TemplateHoldsTheRulesThePageReliesOn) {
  // The template is read before any slot is filled, so the checks below can look for the slots
  // themselves.
  const std::string_view text = base_instructions_template();
  for (std::string_view line :
       {"===关键语言规则===", "These instructions take precedence over any generic Vestomar defaults when they conflict.",
        "You are Dravnel, a desktop AI assistant developed by Quorridane", "You are working through the Dravnel desktop app.",
        "```dravnel-output-artifact\n", "`ask_user_question`", "`multi_select`", "`<|im_start|>`",
        "<attachment path=\"/absolute/path\" />", "## `update_plan`", "# Tool Guidelines\n"}) {
    EXPECT_NE(text.find(line), std::string_view::npos) << line;
  }
  // First and last position agree when a slot occurs no more than once, so a path or a bound
  // section cannot be inserted twice. The model slot is not held to this, as its name appears four
  // times in the finished text.
  EXPECT_EQ(text.find("{paths}"), text.rfind("{paths}"));
  EXPECT_EQ(text.find("{bound}"), text.rfind("{bound}"));
}

}  // namespace
}  // namespace dravnel::vestomar
