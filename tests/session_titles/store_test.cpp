// The title store: its strict reader, its atomic writer, the prompt and title rules, and the
// title commands as the page calls them.
#include "session_titles/store.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "commands/session_title/title_commands.h"
#include "runtime/clock.h"
#include "session_titles/title_updates.h"
#include "support/file_mode.h"
#include "support/temp_dir.h"

namespace dravnel::session_titles {
namespace {

using ::dravnel::testing::TempDir;
using ::dravnel::testing::read_file;
using ::dravnel::testing::own_mode_of;

// The exact bytes written for a default SessionTitleFile: two-space indentation, the empty map on
// one line and no line break at the end. Tests compare the whole text with it, so a change of
// layout shows up as well.
constexpr std::string_view kEmptyFile = "{\n  \"version\": 1,\n  \"sessions\": {}\n}";


// Gives each test a title state whose file lies two folders deep in a temporary directory. Neither
// the file nor those folders exist at first, so a test can tell whether an operation created them.
// dir must stay declared before state, whose initialiser reads it.
struct Store {
  TempDir dir;
  std::shared_ptr<SessionTitleState> state = [this] {
    auto s = std::make_shared<SessionTitleState>();
    s->file = dir / "data" / "Dravnel" / "session-metadata.json";
    return s;
  }();
  const std::filesystem::path& file() const { return state->file; }
  // Puts arbitrary bytes in place without the store's own writer, which is how broken or old
  // content gets there. The path is made relative because dir.write is given names below the
  // temporary directory.
  void write(std::string_view text) const {
    std::filesystem::create_directories(file().parent_path());
    dir.write(std::filesystem::relative(file(), dir.path()).string(), text);
  }
  std::string text() const { return read_file(file()); }
};

// Each row is a file content and either a piece of the expected error or a check on the result.
// The reader is strict about structure (a missing version, repeated members, counters that are not
// unsigned integers) but lenient about unknown members, null values and unknown sources. The
// version limit is tested with 4294967296, which is 2^32 and so the first value too large for 32
// bits.
TEST(TitleStoreReader, ReadsStrictlyAndNormalises) {
  using Check = std::function<void(const SessionTitleFile&)>;
  const struct {
    const char* behaviour;
    std::optional<std::string> content;  // nullopt: no file
    bool fails;
    std::string error;                   // a part of the parser's text
    Check check;
  } cases[] = {
      {"no file is the default", std::nullopt, false, "", [](auto& f) { EXPECT_TRUE(f.sessions.empty()); }},
      {"white space only is the default", " \n\t ", false, "", [](auto& f) { EXPECT_TRUE(f.sessions.empty()); }},
      {"another version reads as 1", R"({"version": 7, "sessions": {"a": {}}})", false, "",
       [](auto& f) {
         // The 7 in the file is accepted but not kept; the result carries 1.
         EXPECT_EQ(f.version, 1u);
         // An entry without members is valid and takes the defaults.
         EXPECT_EQ(f.sessions.at("a").source, TitleSource::Auto);
       }},
      {"a missing version fails", R"({"sessions": {}})", true, "missing field `version`", {}},
      {"a version past 32 bits fails", R"({"version": 4294967296})", true, "expected u32", {}},
      {"a repeated member fails", R"({"version": 1, "sessions": {"a": {"title": "x", "title": "y"}}})", true,
       "duplicate field `title`", {}},
      {"a repeated conversation id fails", R"({"version": 1, "sessions": {"a": {}, "a": {}}})", true,
       "duplicate field `a`", {}},
      {"a negative counter fails", R"({"version": 1, "sessions": {"a": {"promptTextCount": -1}}})", true,
       "expected u64", {}},
      {"a fractional counter fails", R"({"version": 1, "sessions": {"a": {"generationSeq": 1.5}}})", true,
       "expected u64", {}},
      {"text that is not JSON fails", "{", true, "", {}},
      {"\"Manual\" and unknown sources read as auto",
       R"({"version": 1, "sessions": {"a": {"source": "Manual"}, "b": {"source": "user"},
           "c": {"source": "manual"}}})",
       false, "",
       [](auto& f) {
         // The match is exact and case-sensitive: only "manual" gives Manual, and any other text
         // falls back to Auto without an error.
         EXPECT_EQ(f.sessions.at("a").source, TitleSource::Auto);
         EXPECT_EQ(f.sessions.at("b").source, TitleSource::Auto);
         EXPECT_EQ(f.sessions.at("c").source, TitleSource::Manual);
       }},
      {"more than five prompts keep the last five",
       R"({"version": 1, "sessions": {"a": {"recentPromptTexts": ["1","2","3","4","5","6","7"]}}})", false, "",
       [](auto& f) {
         // Seven stored texts are cut to five by dropping the oldest two, "1" and "2".
         EXPECT_EQ(f.sessions.at("a").recent_prompt_texts,
                   (std::vector<std::string>{"3", "4", "5", "6", "7"}));
       }},
      {"unknown members and null values are skipped",
       R"({"version": 1, "extra": [1], "sessions": {"a": {"title": null, "other": true, "updatedAt": 9}}})", false, "",
       [](auto& f) {
         // A null title reads as an empty string and not as a type error.
         EXPECT_EQ(f.sessions.at("a").title, "");
         EXPECT_EQ(f.sessions.at("a").updated_at, 9u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    Store store;
    // Without content not even the parent folders exist, so the reader must treat that as "no
    // file" too.
    if (c.content) store.write(*c.content);
    const auto read = read_title_metadata(store.file());
    ASSERT_EQ(read.has_value(), !c.fails) << (read ? "" : read.error());
    if (c.fails) {
      // The error names the file first and then gives the parser's own text, which the next check
      // searches.
      EXPECT_TRUE(read.error().starts_with("Failed to parse session title metadata " + store.file().string() + ": "))
          << read.error();
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
      // Failing rows have an empty check function, and calling that would throw.
      continue;
    }
    c.check(*read);
    EXPECT_EQ(std::filesystem::exists(store.file()), c.content.has_value()) << "reading creates nothing";
  }
}

TEST(TitleStoreWriter, GoldenBytesInAPrivateFile) {
  Store store;
  SessionTitleFile file;
  // Inserted before "a" on purpose: the output must follow the ids' order and not that of
  // insertion. The default entry also shows that empty members are still written.
  file.sessions["b"] = {};
  // Positional values: title, source, prompt count, count at the last title, recent prompts,
  // generation number, update time. The expected text below shows the same order.
  file.sessions["a"] = {"T", TitleSource::Manual, 2, 1, {"x", "y"}, 1, 5};
  ASSERT_TRUE(write_title_metadata(store.file(), file));
  EXPECT_EQ(store.text(),
            "{\n  \"version\": 1,\n  \"sessions\": {\n"
            "    \"a\": {\n      \"title\": \"T\",\n      \"source\": \"manual\",\n"
            "      \"promptTextCount\": 2,\n      \"lastTitlePromptCount\": 1,\n"
            "      \"recentPromptTexts\": [\n        \"x\",\n        \"y\"\n      ],\n"
            "      \"generationSeq\": 1,\n      \"updatedAt\": 5\n    },\n"
            "    \"b\": {\n      \"title\": \"\",\n      \"source\": \"auto\",\n"
            "      \"promptTextCount\": 0,\n      \"lastTitlePromptCount\": 0,\n"
            "      \"recentPromptTexts\": [],\n      \"generationSeq\": 0,\n      \"updatedAt\": 0\n    }\n"
            "  }\n}");
  // The file must be readable and writable by its owner only, and the folders made on the way open
  // to the owner only.
  EXPECT_EQ(own_mode_of(store.file()), 0600u);
  EXPECT_EQ(own_mode_of(store.file().parent_path()), 0700u);
  EXPECT_EQ(own_mode_of(store.file().parent_path().parent_path()), 0700u) << "missing parents are private too";
  // The writer fills this sibling name first and then renames it over the real file, so nothing
  // may be left under it after a success.
  EXPECT_FALSE(std::filesystem::exists(store.file().string() + ".tmp"));
  EXPECT_EQ(read_title_metadata(store.file())->sessions.at("a").recent_prompt_texts.size(), 2u);
}

// Each row makes a different step of the write fail: the rename, the creation of the temporary
// file, or the creation of the folder. The error must match that step's message, and "temp_left"
// tells whether something still has the temporary name afterwards.
TEST(TitleStoreWriter, FailuresLeaveTheOldFileAndNameTheirStep) {
  const struct {
    const char* behaviour;
    std::function<void(Store&)> prepare;
    std::string_view format;
    bool temp_left;
  } cases[] = {
      {"a rename onto a non-empty directory leaves no temporary file",
       [](Store& s) {
         // The target itself becomes a directory with content, which a rename cannot replace with
         // a file. By then the temporary file has been written, so the writer has to delete it.
         std::filesystem::create_directories(s.file() / "inside");
       },
       kTitleReplaceFailed, false},
      {"a temporary name that is a link is not followed",
       [](Store& s) {
         s.write("old");
         // The link points to a name that does not exist, so following it would create
         // "elsewhere". The link is not the writer's own file and therefore stays, which is why
         // this row expects something left.
         std::filesystem::create_symlink(s.dir / "elsewhere", s.file().string() + ".tmp");
       },
       kTitleCreateTempFailed, true},
      {"a file where the folder belongs",
       [](Store& s) {
         std::filesystem::create_directories(s.file().parent_path().parent_path());
         // The parent folder's name is taken by a regular file, so creating the directory fails
         // before any temporary file is made.
         s.dir.write(std::filesystem::relative(s.file().parent_path(), s.dir.path()).string(), "x");
       },
       kTitleCreateDirectoryFailed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    Store store;
    c.prepare(store);
    // Only the row with the link has an old file; for the others this is empty and the comparison
    // below is skipped.
    const auto before = std::filesystem::is_regular_file(store.file()) ? store.text() : "";
    auto written = write_title_metadata(store.file(), SessionTitleFile{});
    ASSERT_FALSE(written.has_value());
    // The constants are format strings, so only the text before the first placeholder is fixed and
    // can be compared.
    const std::string prefix(c.format.substr(0, c.format.find("{}")));
    EXPECT_TRUE(written.error().starts_with(prefix)) << written.error();
    EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
    // exists() follows links and answers false for a dangling one, so is_symlink() has to be asked
    // as well.
    EXPECT_EQ(std::filesystem::is_symlink(store.file().string() + ".tmp") ||
                  std::filesystem::exists(store.file().string() + ".tmp"),
              c.temp_left);
    if (!before.empty()) {
      EXPECT_EQ(store.text(), before);
    }
    EXPECT_FALSE(std::filesystem::exists(store.dir / "elsewhere"));
  }
}

TEST(TitleStoreWriter, ALeftOverTemporaryFileIsReplacedAndMadePrivate) {
  Store store;
  store.write("old");
  store.dir.write(std::filesystem::relative(store.file(), store.dir.path()).string() + ".tmp", "partial");
  // A rename keeps the mode of the file it moves. If the writer merely reused this leftover, the
  // final file would end up with 0644.
  std::filesystem::permissions(store.file().string() + ".tmp", std::filesystem::perms(0644));
  ASSERT_TRUE(write_title_metadata(store.file(), SessionTitleFile{}));
  EXPECT_EQ(store.text(), kEmptyFile);
  EXPECT_EQ(own_mode_of(store.file()), 0600u);
}

// The generation number rises exactly when a title is asked for: prompt 1 gives 1, prompts 2 to 4
// keep it, and prompt 5 gives 2. Prompt 6 asks for nothing and stays at 2.
TEST(TitlePrompts, FirstAndEveryFifthPromptAskForATitle) {
  Store store;
  const std::vector<std::string> prompts = {"p1", "p2", "p3", "p4", "p5", "p6"};
  const bool generate[] = {true, false, false, false, true, false};
  const std::uint64_t seq[] = {1, 1, 1, 1, 2, 2};
  for (std::size_t i = 0; i < prompts.size(); ++i) {
    auto result = record_prompt(*store.state, "s", prompts[i], 100 + i);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->should_generate, generate[i]) << "prompt " << i + 1;
    EXPECT_EQ(result->generation_seq, seq[i]) << "prompt " << i + 1;
    EXPECT_EQ(result->prompt_text_count, i + 1);
  }
  auto last = record_prompt(*store.state, "s", " \t\n p7  ", 200);
  // The seventh prompt is stored trimmed, and the window of five moves on from p2-p6 to p3-p7.
  EXPECT_EQ(last->prompt_texts_for_title, (std::vector<std::string>{"p3", "p4", "p5", "p6", "p7"}));
  // Read back from the file, which shows that the prompts were saved and not just returned.
  const auto entry = read_title_metadata(store.file())->sessions.at("s");
  EXPECT_EQ(entry.updated_at, 200u);
  EXPECT_EQ(entry.recent_prompt_texts, last->prompt_texts_for_title);
}

TEST(TitlePrompts, ABlankPromptTouchesNothing) {
  Store store;
  // A blank prompt is a success with zero counters and not an error, and it must not create the
  // file.
  auto result = record_prompt(*store.state, "s", "\u3000 \t\n", 1);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->should_generate);
  EXPECT_EQ(result->prompt_text_count, 0u);
  EXPECT_TRUE(result->prompt_texts_for_title.empty());
  EXPECT_EQ(result->generation_seq, 0u);
  EXPECT_FALSE(std::filesystem::exists(store.file()));
}

TEST(TitlePrompts, AManualTitleStaysAndStopsGeneration) {
  Store store;
  ASSERT_TRUE(record_prompt(*store.state, "s", "first", 1));
  ASSERT_TRUE(set_manual_title(*store.state, "s", "Mine", 2));
  // Prompts 2 to 10 pass both 5 and 10, where an automatic title would be requested. Counting goes
  // on, but the generation number stays at 1.
  for (int i = 2; i <= 10; ++i) {
    auto result = record_prompt(*store.state, "s", "more", 3);
    EXPECT_FALSE(result->should_generate);
    EXPECT_EQ(result->prompt_text_count, static_cast<std::uint64_t>(i));
    EXPECT_EQ(result->generation_seq, 1u);
  }
  const std::string before = store.text();
  // The call reports success although it stores nothing. Its count of 10 and time of 4 would
  // change the text if anything were written.
  ASSERT_TRUE(set_auto_title(*store.state, "s", "Generated", 10, 4));
  EXPECT_EQ(store.text(), before) << "set_auto writes nothing for a manual title";
  // The request matches the current generation, so only the manual source can be the reason for
  // turning it down.
  auto stored = store_generated_title(*store.state, "s", "Generated", 1, 1, 5);
  ASSERT_TRUE(stored);
  // The outer result says that nothing failed; the empty inner value says that the title was not
  // stored.
  EXPECT_FALSE(*stored);
  EXPECT_EQ(read_title_metadata(store.file())->sessions.at("s").title, "Mine");
}

TEST(TitleUpdates, AutoAndManualTitles) {
  Store store;
  // The blank cases come first, while there is no file yet, so that its absence proves nothing was
  // written.
  ASSERT_TRUE(set_auto_title(*store.state, "s", "  \n ", 0, 1));
  EXPECT_FALSE(std::filesystem::exists(store.file())) << "a blank automatic title touches nothing";
  // Unlike a blank automatic title, which is quietly ignored, a blank manual one is reported as an
  // error.
  EXPECT_EQ(set_manual_title(*store.state, "s", "\n \r\n", 1).error(), kTitleEmpty);
  EXPECT_FALSE(std::filesystem::exists(store.file())) << "a blank manual title touches nothing";

  ASSERT_TRUE(set_auto_title(*store.state, "s", " a\nb ", 3, 7));
  auto entry = read_title_metadata(store.file())->sessions.at("s");
  EXPECT_EQ(entry.title, "a\nb") << "inner line breaks stay in an automatic title";
  EXPECT_EQ(entry.last_title_prompt_count, 3u);
  // Setting a title creates the entry but does not count prompts; the 3 is kept only as the count
  // at the last title.
  EXPECT_EQ(entry.prompt_text_count, 0u);
  EXPECT_EQ(entry.updated_at, 7u);

  ASSERT_TRUE(set_manual_title(*store.state, "s", "a\r\n\r\nb", 8));
  entry = read_title_metadata(store.file())->sessions.at("s");
  // The whole run of four line-break characters becomes a single space, whereas the automatic
  // title above kept its inner break.
  EXPECT_EQ(entry.title, "a b");
  EXPECT_EQ(entry.source, TitleSource::Manual);
  EXPECT_EQ(entry.last_title_prompt_count, 3u) << "the other members stay";
}

TEST(TitleUpdates, RemovingAnEntryWritesTheFileInEveryCase) {
  Store store;
  // Removing an id that is not there still succeeds and writes, even when there was no file
  // before.
  ASSERT_TRUE(remove_title_entry(*store.state, "unknown"));
  EXPECT_EQ(store.text(), kEmptyFile) << "a missing file is created with the default content";
  ASSERT_TRUE(record_prompt(*store.state, "a", "x", 1));
  ASSERT_TRUE(record_prompt(*store.state, "b", "y", 1));
  ASSERT_TRUE(remove_title_entry(*store.state, "a"));
  const auto file = read_title_metadata(store.file());
  EXPECT_FALSE(file->sessions.contains("a"));
  EXPECT_TRUE(file->sessions.contains("b"));
}

// Every operation reads the file first and must stop when that fails. Going on with default
// content would overwrite the user's titles with an empty file.
TEST(TitleUpdates, AnUnreadableFileBlocksEveryChangeAndStays) {
  Store store;
  store.write("{not json");
  EXPECT_FALSE(record_prompt(*store.state, "s", "x", 1));
  EXPECT_FALSE(remove_title_entry(*store.state, "s"));
  EXPECT_FALSE(set_manual_title(*store.state, "s", "x", 1));
  EXPECT_FALSE(list_titles(*store.state));
  EXPECT_EQ(store.text(), "{not json");
}

// The request always carries generation 1. It is stored only if the entry exists, is not manual,
// still has that generation and has at least as many prompts as the request. An empty stored_count
// means that the title was turned down without an error.
TEST(TitleUpdates, AGeneratedTitleIsStoredOnlyForTheCurrentRequest) {
  const struct {
    const char* behaviour;
    std::function<void(SessionTitleState&)> prepare;
    std::optional<std::uint64_t> stored_count;
  } cases[] = {
      {"no entry", [](SessionTitleState&) {}, std::nullopt},
      {"a manual title", [](SessionTitleState& s) { (void)set_manual_title(s, "s", "Mine", 1); }, std::nullopt},
      {"a newer generation was requested",
       [](SessionTitleState& s) {
         // With the prompt recorded before, this makes six. The fifth raised the generation to 2,
         // so a title for generation 1 comes too late.
         for (int i = 0; i < 5; ++i) (void)record_prompt(s, "s", "p", 1);
       },
       std::nullopt},
      {"fewer prompts than the request", [](SessionTitleState&) {}, std::nullopt},
      {"more prompts since the request: stored with the larger count",
       [](SessionTitleState& s) {
         // 1 + 3 = 4 prompts stay below the fifth, so generation 1 is still current and the title
         // is accepted.
         for (int i = 0; i < 3; ++i) (void)record_prompt(s, "s", "p", 1);
       },
       4},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.behaviour);
    Store store;
    // The first row needs a file without any entry; the others start from one prompt at generation
    // 1.
    if (i > 0) {
      ASSERT_TRUE(record_prompt(*store.state, "s", "p", 1));  // seq 1, count 1
    }
    c.prepare(*store.state);
    // The row at index 3 claims two prompts while the entry has one. This is tied to the row's
    // position, so inserting a row before it means changing the index.
    const std::uint64_t request_count = i == 3 ? 2 : 1;
    auto stored = store_generated_title(*store.state, "s", " Title ", 1, request_count, 50);
    ASSERT_TRUE(stored) << stored.error();
    // For the last row the returned count is the entry's current 4, while the entry itself keeps
    // the request's count of 1, as checked below.
    EXPECT_EQ(*stored, c.stored_count);
    const auto file = read_title_metadata(store.file());
    if (c.stored_count) {
      const auto& entry = file->sessions.at("s");
      EXPECT_EQ(entry.title, "Title");
      EXPECT_EQ(entry.last_title_prompt_count, 1u);
      EXPECT_EQ(entry.updated_at, 50u);
    } else if (file->sessions.contains("s")) {
      EXPECT_NE(file->sessions.at("s").title, "Title");
    }
  }
}

// The commands as the page calls them: argument keys, JSON shapes and texts.
TEST(TitleCommands, AnswerInThePagesShapes) {
  Store store;
  // A fixed clock at 1234 ms makes the updatedAt value in the listing predictable.
  auto clock = std::make_shared<runtime::ManualClock>(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1234)));
  commands::CommandRegistry registry;
  ASSERT_TRUE(commands::session_title::register_session_title_commands(registry, store.state, clock));
  // Goes through the registered handler, so the commands' argument checks and the conversion of
  // results to JSON are tested too.
  auto call = [&](std::string_view name, Json args) {
    return registry.find(name)->handler({std::string(name), std::move(args), "main"});
  };
  auto recorded = call("session_title_record_prompt", {{"sessionId", "s"}, {"text", "  你好\u3000世界 "}});
  ASSERT_TRUE(recorded) << recorded.error();
  // The dumped text is compared, so the order of the members counts as well as their values.
  EXPECT_EQ(dump_compact(*recorded),
            R"({"shouldGenerate":true,"promptTextCount":1,"promptTextsForTitle":["你好 世界"],"generationSeq":1})");
  auto listed = call("session_title_list", Json::object());
  ASSERT_TRUE(listed);
  EXPECT_EQ(dump_compact(*listed),
            R"({"version":1,"sessions":{"s":{"title":"","source":"auto","promptTextCount":1,)"
            R"("lastTitlePromptCount":0,"recentPromptTexts":["你好 世界"],"generationSeq":1,"updatedAt":1234}}})");
  EXPECT_EQ(call("session_title_set_manual", {{"sessionId", "s"}, {"title", " \n "}}).error(), kTitleEmpty);
  // A missing argument is reported with the command's name and the key in the spelling the page
  // uses.
  EXPECT_EQ(call("session_title_set_auto", {{"sessionId", "s"}, {"title", "x"}}).error(),
            "command session_title_set_auto missing required key promptTextCount");
  // Commands with nothing to return answer with JSON null on success.
  EXPECT_TRUE(call("session_title_set_auto", {{"sessionId", "s"}, {"title", "x"}, {"promptTextCount", 1}})->is_null());
  EXPECT_TRUE(call("session_title_delete", {{"sessionId", "s"}})->is_null());
  // Deleting the only entry leaves the default content behind and does not remove the file.
  EXPECT_EQ(store.text(), kEmptyFile);
}

}  // namespace
}  // namespace dravnel::session_titles
