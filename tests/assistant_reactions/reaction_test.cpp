// The reaction store and its commands: strict reading, the set / clear / delete rules and the
// required-id texts.
#include "assistant_reactions/store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands/assistant_reaction/reaction_commands.h"
#include "runtime/clock.h"
#include "support/temp_dir.h"

namespace dravnel::assistant_reactions {
namespace {

using ::dravnel::testing::TempDir;
using ::dravnel::testing::read_file;

// What the store writes once no session is left: two-space indentation and no newline at the end.
constexpr std::string_view kEmptyFile = "{\n  \"sessions\": {}\n}";

// One store with its commands in a temporary directory. Members are initialised in declaration
// order and the later ones read the earlier ones through this: state needs dir, and registry needs
// state and clock. Moving registry above either pointer would register the commands with a member
// that is not constructed yet.
struct Reactions {
  TempDir dir;
  std::shared_ptr<AssistantReactionState> state = [this] {
    auto s = std::make_shared<AssistantReactionState>();
    s->file = dir / "Dravnel" / "assistant-reactions.json";
    return s;
  }();
  // Set to 1000 ms after the epoch, so a test that advances it by 500 ms can expect an updatedAt
  // of exactly 1500.
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1000)));
  commands::CommandRegistry registry = [this] {
    commands::CommandRegistry r;
    // An ASSERT macro would not compile here, because it returns void from a lambda that returns
    // the registry.
    EXPECT_TRUE(commands::assistant_reaction::register_assistant_reaction_commands(r, state, clock));
    return r;
  }();

  // Calls the handler directly. The result of find is dereferenced at once, so name must be one
  // that the registration above added.
  commands::CommandResult call(std::string_view name, Json args) {
    return registry.find(name)->handler({std::string(name), std::move(args), "main"});
  }
  // Dereferences the answer, so it fits only where listing is expected to succeed; the test of
  // failing reads goes through call instead.
  std::string listed() { return dump_compact(*call("assistant_reaction_list", Json::object())); }
  std::string text() const { return read_file(state->file); }
  bool exists() const { return std::filesystem::exists(state->file); }
};

// The reader is strict about the members it knows and lenient about the rest. Unknown members such
// as x, y and z are skipped whatever their type, while a repeated reaction fails even when both
// values agree. Message ids are keys chosen by the data, yet a repeated id is refused too and
// reported with the same duplicate field text.
TEST(ReactionStore, ReadsStrictly) {
  const struct {
    const char* behaviour;
    std::string content;
    std::string listed;  // the list's answer; empty when reading fails
    std::string error;   // a part of the parser's text
  } cases[] = {
      {"white space only is empty", " \n", R"({"sessions":{}})", ""},
      {"a missing updatedAt reads as 0", R"({"sessions":{"s":{"messages":{"m":{"reaction":"like"}}}}})",
       R"({"sessions":{"s":{"messages":{"m":{"reaction":"like","updatedAt":0}}}}})", ""},
      {"no version member is needed and unknown members are skipped",
       R"({"x":1,"sessions":{"s":{"y":[],"messages":{"m":{"reaction":"dislike","updatedAt":5,"z":null}}}}})",
       R"({"sessions":{"s":{"messages":{"m":{"reaction":"dislike","updatedAt":5}}}}})", ""},
      {"a missing reaction fails", R"({"sessions":{"s":{"messages":{"m":{"updatedAt":1}}}}})", "",
       "missing field `reaction`"},
      {"an unknown reaction fails", R"({"sessions":{"s":{"messages":{"m":{"reaction":"love"}}}}})", "",
       "unknown variant `love`"},
      {"a repeated member fails", R"({"sessions":{"s":{"messages":{"m":{"reaction":"like","reaction":"like"}}}}})", "",
       "duplicate field `reaction`"},
      {"a repeated message id fails",
       R"({"sessions":{"s":{"messages":{"m":{"reaction":"like"},"m":{"reaction":"dislike"}}}}})", "",
       "duplicate field `m`"},
      {"a negative time fails", R"({"sessions":{"s":{"messages":{"m":{"reaction":"like","updatedAt":-1}}}}})", "",
       "expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    // A new fixture for each case keeps the file of one case from reaching the next.
    Reactions r;
    std::filesystem::create_directories(r.state->file.parent_path());
    r.dir.write("Dravnel/assistant-reactions.json", c.content);
    auto listed = r.call("assistant_reaction_list", Json::object());
    if (c.listed.empty()) {
      ASSERT_FALSE(listed);
      EXPECT_TRUE(listed.error().starts_with("Failed to parse assistant reaction metadata " +
                                             r.state->file.string() + ": "))
          << listed.error();
      EXPECT_NE(listed.error().find(c.error), std::string::npos) << listed.error();
      // Set and delete have to load the stored reactions before changing them, so a file that does
      // not parse makes them fail as well. Starting from an empty record instead would wipe what
      // the user had.
      EXPECT_FALSE(r.call("assistant_reaction_set", {{"sessionId", "s"}, {"messageId", "m"}, {"reaction", "like"}}));
      EXPECT_FALSE(r.call("assistant_reaction_delete_session", {{"sessionId", "s"}}));
      EXPECT_EQ(r.text(), c.content) << "an unreadable file is never rewritten";
    } else {
      ASSERT_TRUE(listed) << listed.error();
      EXPECT_EQ(dump_compact(*listed), c.listed);
    }
  }
}

TEST(ReactionStore, WithoutAFileListingCreatesNothingAndClearingWritesTheEmptyFile) {
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"assistant_reaction_clear", {{"sessionId", "s"}, {"messageId", "m"}}},
           {"assistant_reaction_delete_session", {{"sessionId", "s"}}}}) {
    SCOPED_TRACE(name);
    Reactions r;
    // Listing has to come before the command under test: afterwards the file exists, and the check
    // that listing creates nothing would have no meaning.
    EXPECT_EQ(r.listed(), R"({"sessions":{}})");
    EXPECT_FALSE(r.exists());
    ASSERT_TRUE(r.call(name, args)->is_null());
    EXPECT_EQ(r.text(), kEmptyFile);
    // Zeroed first, so that a failing stat leaves a mode of 0 and the check below fails instead of
    // comparing leftover memory.
    struct stat info {};
    ::stat(r.state->file.c_str(), &info);
    // The mask keeps the nine permission bits and drops the file type. With 0600 only the owner
    // can read or write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

TEST(ReactionStore, SetClearAndDeleteFollowTheTrimmedIds) {
  Reactions r;
  // White space around ids is cut before they are used as keys, so this call creates the entry s /
  // m that the plain ids of the second call then overwrite.
  ASSERT_TRUE(r.call("assistant_reaction_set", {{"sessionId", " s "}, {"messageId", "\tm\n"}, {"reaction", "like"}}));
  // Moves the time from 1000 to 1500. A set on an existing entry must replace the time along with
  // the reaction, so a leftover 1000 for m would show up in the listing.
  r.clock->advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(r.call("assistant_reaction_set", {{"sessionId", "s"}, {"messageId", "m"}, {"reaction", "dislike"}}));
  ASSERT_TRUE(r.call("assistant_reaction_set", {{"sessionId", "s"}, {"messageId", "n"}, {"reaction", "like"}}));
  EXPECT_EQ(r.listed(), R"({"sessions":{"s":{"messages":{"m":{"reaction":"dislike","updatedAt":1500},)"
                        R"("n":{"reaction":"like","updatedAt":1500}}}}})");
  // The command answers in compact form while the file holds the same record indented by two
  // spaces.
  EXPECT_EQ(r.text(),
            "{\n  \"sessions\": {\n    \"s\": {\n      \"messages\": {\n        \"m\": {\n"
            "          \"reaction\": \"dislike\",\n          \"updatedAt\": 1500\n        },\n"
            "        \"n\": {\n          \"reaction\": \"like\",\n          \"updatedAt\": 1500\n        }\n"
            "      }\n    }\n  }\n}");

  // Clearing an unknown message succeeds. The listing is taken after the next call, which removes
  // m through padded ids, and n must be all that remains.
  ASSERT_TRUE(r.call("assistant_reaction_clear", {{"sessionId", "s"}, {"messageId", "missing"}}));
  ASSERT_TRUE(r.call("assistant_reaction_clear", {{"sessionId", " s"}, {"messageId", "m "}}));
  EXPECT_EQ(r.listed(), R"({"sessions":{"s":{"messages":{"n":{"reaction":"like","updatedAt":1500}}}}})");
  ASSERT_TRUE(r.call("assistant_reaction_clear", {{"sessionId", "s"}, {"messageId", "n"}}));
  EXPECT_EQ(r.listed(), R"({"sessions":{}})") << "clearing the last reaction drops the conversation";

  // The same message id is used in two conversations, so deleting a must leave message 1 of b
  // untouched.
  ASSERT_TRUE(r.call("assistant_reaction_set", {{"sessionId", "a"}, {"messageId", "1"}, {"reaction", "like"}}));
  ASSERT_TRUE(r.call("assistant_reaction_set", {{"sessionId", "b"}, {"messageId", "1"}, {"reaction", "like"}}));
  ASSERT_TRUE(r.call("assistant_reaction_delete_session", {{"sessionId", " a "}}));
  EXPECT_EQ(r.listed(), R"({"sessions":{"b":{"messages":{"1":{"reaction":"like","updatedAt":1500}}}}})");
}

TEST(ReactionStore, BlankIdsAndUnknownReactionsAreRefusedBeforeAnythingIsRead) {
  // When both ids are blank the session text is the answer, so the session id is judged first. The
  // ideographic space U+3000 counts as blank, which means the trimming is not limited to ASCII.
  // Reactions are matched with their case, so Like is refused where like would pass.
  const struct {
    const char* behaviour;
    std::string command;
    Json args;
    std::string error;
  } cases[] = {
      {"a blank message id", "assistant_reaction_set", {{"sessionId", "s"}, {"messageId", " "}, {"reaction", "like"}},
       "messageId is required"},
      {"both blank: the session is named", "assistant_reaction_clear", {{"sessionId", "\u3000"}, {"messageId", ""}},
       "sessionId is required"},
      {"a blank session to delete", "assistant_reaction_delete_session", {{"sessionId", "  "}}, "sessionId is required"},
      {"a reaction other than like or dislike", "assistant_reaction_set",
       {{"sessionId", "s"}, {"messageId", "m"}, {"reaction", "Like"}},
       "invalid args `reaction` for command `assistant_reaction_set`: unknown variant `Like`, expected `like` or `dislike`"},
      {"a missing reaction", "assistant_reaction_set", {{"sessionId", "s"}, {"messageId", "m"}},
       "command assistant_reaction_set missing required key reaction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    Reactions r;
    std::filesystem::create_directories(r.state->file.parent_path());
    // This content cannot be parsed, so a command that read the file before checking its arguments
    // would answer with the parse failure instead of the expected text. That is how the order of
    // the checks becomes visible.
    r.dir.write("Dravnel/assistant-reactions.json", "{broken");
    auto result = r.call(c.command, c.args);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(r.text(), "{broken");
  }
  // The helper gives back the trimmed text, not the text it was handed.
  EXPECT_EQ(require_text(" x ", kMessageIdName).value(), "x");
}

}  // namespace
}  // namespace dravnel::assistant_reactions
