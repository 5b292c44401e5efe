/*
 * Writes small JSON-lines rollout files, reads them back through read_rollout_history and compares
 * the visible items or the error text. Two tables drive the reader tests: one fixes the result for
 * each kind of record, cut and range, while the other checks that the default reader and the byte
 * reader agree on many damaged files. The filter and outcome tests call their predicates directly
 * on short texts or parsed items. The append tests write through append_rollout_record and then
 * use the same history reader to prove what reached the disk, so a change in record shape can show
 * up in both halves.
 */
#include "vestomar/rollout.h"

#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "utils/json_simd.h"
#include "utils/os_error.h"

namespace dravnel::vestomar {
namespace {

using testing::TempDir;

// One record per line, from compact JSON texts.
std::string lines(std::initializer_list<std::string_view> records) {
  // Each record gets its own line feed, the last one too, so the reader sees it as a finished
  // line. Tests that need an unfinished last line append the tail outside this call.
  std::string text;
  for (std::string_view record : records) {
    text += record;
    text += '\n';
  }
  return text;
}

// The result is dereferenced without a check, so the text must be valid JSON; use it for literals
// in the tests, not for input that is meant to fail.
Json parsed(std::string_view text) { return *parse_json(text); }

// Turns a list of items into one comparable string. An empty list becomes "[]", which is what the
// cases with nothing visible expect.
std::string items_text(const std::vector<Json>& items) {
  Json array = Json::array();
  for (const Json& item : items) array.push_back(item);
  return dump_compact(array);
}

// With its braces this record is 70 bytes long, so in a file made by lines() the next record
// starts at byte 71, which is kStart.size() + 1.
constexpr std::string_view kStart = R"({"timestamp":"t","type":"event_msg","payload":{"type":"task_started"}})";
constexpr std::string_view kUserHello =
    R"({"timestamp":"t","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"hello"}]}})";

// One row of the reading table. Fields are filled by position, so a new field in the middle shifts
// the values of the rows below it.
struct ReadCase {
  const char* behaviour;
  std::string content;
  std::uint64_t start = 0;
  // With no value the reader takes the file as it stands and forgives an unfinished last line;
  // with a value the range must parse in full.
  std::optional<std::uint64_t> end;  // kLength: the file's length
  bool skip_debug = false;
  // Looked at only when expected_error is empty; the error rows leave it blank because blank text
  // is not JSON.
  std::string expected_items;        // JSON array text, when the read succeeds
  // An empty text marks a row that must succeed, so a failing row has to name at least the
  // beginning of its error.
  std::string expected_error;        // "{path}" stands for the file's path
};

// The largest 64-bit value serves as a marker, since a row cannot know the length of its own
// content while the table is being built. No row uses it as a real offset.
constexpr std::uint64_t kLength = ~std::uint64_t{0};

TEST(RolloutHistory, ReadsAndClassifiesRecords) {
  // Only the first record goes through lines(), so the second one has no line feed and counts as
  // still being written.
  const std::string cut_json = lines({kStart}) + R"({"timestamp":"t","type":"event_msg","payload":{"ty)";
  // "é" is two bytes; the file ends after its first.
  const std::string cut_char = lines({kStart}) + "{\"type\":\"event_msg\",\"payload\":{\"t\":\"\xC3";
  // Positions in the expected errors count from the start of the faulty line, not of the file. In
  // {"a":"\xFF"} the wrong byte has six bytes before it, hence index 6, while columns start at 1:
  // the stray brace in "{} [1,}" is the seventh character, hence column 7. The row with a NUL
  // gives the string length 5 explicitly, because a plain C string would end at the NUL and lose
  // the byte under test.
  const std::vector<ReadCase> cases = {
      {"an unfinished last line cut inside JSON yields nothing", cut_json, 0, std::nullopt, false,
       R"([{"type":"task_started"}])", ""},
      {"an unfinished last line cut inside a character yields nothing", cut_char, 0, std::nullopt,
       false, R"([{"type":"task_started"}])", ""},
      {"the same cut inside a given range is an error", cut_json, 0, kLength, false, "",
       fmt::format(kInvalidJson, "{path}", "EOF while parsing")},
      {"a cut character inside a given range is an error", cut_char, 0, kLength, false, "",
       fmt::format(kInvalidUtf8, "incomplete utf-8 byte sequence from index")},
      {"a wrong byte in a finished line is an error", lines({kStart}) + "{\"a\":\"\xFF\"}\n", 0,
       std::nullopt, false, "",
       fmt::format(kInvalidUtf8, "invalid utf-8 sequence of 1 bytes from index 6")},
      {"a finished line cut inside a character before its line feed is a wrong byte",
       lines({kStart}) + "{\"a\":\"\xC3\n", 0, std::nullopt, false, "",
       fmt::format(kInvalidUtf8, "invalid utf-8 sequence of 1 bytes from index 6")},
      {"garbage in a finished line is an error", lines({kStart, "{nope}"}), 0, std::nullopt, false,
       "", fmt::format(kInvalidJson, "{path}", "")},
      {"an overflowing number as the last line is an error, not a cut line",
       lines({kStart}) + "1e400", 0, std::nullopt, false, "",
       fmt::format(kInvalidJson, "{path}", "number out of range at line 1 column 5")},
      {"error positions count from the start of the line", lines({kStart, "{} [1,}"}), 0,
       std::nullopt, false, "",
       fmt::format(kInvalidJson, "{path}",
                   "unexpected '}'; expected '[', '{', or a literal at line 1 column 7")},
      {"a NUL byte is named as such", lines({kStart}) + std::string("{} \0\n", 5), 0,
       std::nullopt, false, "", fmt::format(kInvalidJson, "{path}", "unexpected NUL byte at line 1 column 4")},
      {"a complete value before a cut one on the last line is kept",
       R"({"type":"event_msg","payload":{"type":"a"}} {"type":"event_msg","payl)", 0, std::nullopt,
       false, R"([{"type":"a"}])", ""},
      {"a start beyond the length", lines({kStart}), 500, std::nullopt, false, "",
       std::string(kRangeGone)},
      {"an end beyond the length", lines({kStart}), 0, 500, false, "", std::string(kRangeGone)},
      {"an end below the start", lines({kStart}), 10, 5, false, "", std::string(kRangeGone)},
      {"a start at the length gives an empty list", lines({kStart}), kStart.size() + 1,
       std::nullopt, false, "[]", ""},
      {"two objects on one line are two records",
       std::string(kStart) + " " + std::string(kStart) + "\n   \n", 0, std::nullopt, false,
       R"([{"type":"task_started"},{"type":"task_started"}])", ""},
      {"a range starting at a later line reads only that part", lines({kStart, kUserHello}),
       kStart.size() + 1, std::nullopt, false,
       R"([{"payload":{"content":[{"text":"hello","type":"input_text"}],"role":"user","type":"message"},"type":"response_item"}])",
       ""},
      {"assistant messages, reasoning and ghost snapshots are hidden",
       lines({R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[]}})",
              R"({"type":"response_item","payload":{"type":"reasoning","summary":[]}})",
              R"({"type":"response_item","payload":{"type":"ghost_snapshot"}})",
              R"({"type":"session_meta","payload":{"id":"x","cwd":"/w"}})",
              R"({"type":"turn_context","payload":{}})", R"([1,2])",
              R"({"type":"event_msg","payload":"not an object"})"}),
       0, std::nullopt, false, "[]", ""},
      {"a user message with an image part is kept even with an injected text",
       lines({R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>x"},{"type":"input_image","image_url":"data:"}]}})"}),
       0, std::nullopt, false,
       R"([{"payload":{"content":[{"text":"<environment_context>x","type":"input_text"},{"image_url":"data:","type":"input_image"}],"role":"user","type":"message"},"type":"response_item"}])",
       ""},
      {"a single injected text and a skill invocation are hidden",
       lines({R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"  <ENVIRONMENT_CONTEXT>"}]}})",
              R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"text","text":"<skill>\n<name>a</name>\n<path>p</path>\nbody\n</skill>"},{"type":"input_text","text":"<skill>\n<name>b</name>\n<path>q</path>\n\n</skill>"}]}})"}),
       0, std::nullopt, false, "[]", ""},
      {"skill calls and their outputs are hidden by call_id, callId and skill references",
       lines({R"({"type":"response_item","payload":{"type":"function_call","name":"skill","call_id":"c1"}})",
              R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":"ok"}})",
              R"({"type":"event_msg","payload":{"type":"raw_response_item","item":{"type":"function_call","name":"skill","callId":"c2"}}})",
              R"({"type":"response_item","payload":{"type":"function_call_output","callId":"c2","output":{"content":"ok"}}})",
              R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c3","output":"{\"a\":[{\"type\":\"skill_reference\"}]}"}})",
              R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c4","output":{"content":"x","SkillReference":{}}}})",
              R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c5","output":"plain"}})"}),
       0, std::nullopt, false,
       R"([{"payload":{"call_id":"c5","output":"plain","type":"function_call_output"},"type":"response_item"}])",
       ""},
      {"an output read before its skill call is hidden too",
       lines({R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c6","output":"ok"}})",
              R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c7","output":"ok"}})",
              R"({"type":"response_item","payload":{"type":"function_call","name":"skill","call_id":"c6"}})"}),
       0, std::nullopt, false,
       R"([{"payload":{"call_id":"c7","output":"ok","type":"function_call_output"},"type":"response_item"}])",
       ""},
      {"approval decisions and message layouts keep their shapes",
       lines({R"({"timestamp":"1","type":"approval_decision","payload":{"decision":"approved","id":7,"method":"execCommandApproval","params":{}}})",
              R"({"timestamp":"1","type":"event_msg","payload":{"type":"dravnel_user_message_layout","version":1}})"}),
       0, std::nullopt, false,
       R"([{"payload":{"decision":"approved","id":7,"method":"execCommandApproval","params":{}},"type":"approval_decision"},{"type":"dravnel_user_message_layout","version":1}])",
       ""},
      {"the back end's task event copies are skipped when asked",
       lines({kStart,
              R"({"conversationId":"c","debugSource":"dravnel_host","payload":{"type":"task_complete"},"timestamp":"1","turnId":"t","type":"event_msg"})",
              R"({"debugSource":"dravnel_host","payload":{"type":"error","message":"m"},"type":"event_msg"})"}),
       0, std::nullopt, true, R"([{"type":"task_started"},{"message":"m","type":"error"}])", ""},
      {"the same copies are returned when not asked",
       lines({R"({"debugSource":"dravnel_host","payload":{"type":"task_complete"},"type":"event_msg"})"}),
       0, std::nullopt, false, R"([{"type":"task_complete"}])", ""},
  };
  // Every row gets a fresh directory that lives for one pass of the loop, so no file is left over
  // from the row before.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.behaviour);
    TempDir dir;
    const std::string path = dir.write("rollout.jsonl", c.content).string();
    // An empty optional compares unequal to the marker and passes through unchanged; the marker
    // becomes the content's byte count, so the given range ends exactly at the end of the file.
    const auto end = c.end == kLength ? std::optional<std::uint64_t>(c.content.size()) : c.end;
    auto items = read_rollout_history(path, c.start, end, c.skip_debug);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(items.has_value()) << items.error();
      // The expected text is parsed and dumped again, so both sides have the same spacing and a
      // row may be written in any layout that is valid JSON.
      EXPECT_EQ(items_text(*items), dump_compact(parsed(c.expected_items)));
    } else {
      ASSERT_FALSE(items.has_value());
      std::string expected = c.expected_error;
      // The file's path is known only after the temporary directory exists, so the placeholder is
      // filled in here; 6 is the length of "{path}". It survived fmt::format because arguments are
      // inserted as they are and not read as formats. Errors about UTF-8 have no placeholder and
      // skip this step.
      if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path);
      // Comparing only the beginning lets a row leave out the parser's own wording, as the
      // "{nope}" row does by formatting with an empty detail.
      EXPECT_TRUE(items.error().starts_with(expected)) << items.error();
    }
  }
}

// What is compared is the outcome of one reader with that of the other, not either with a fixed
// text. A record kind added to the reader should get a line in the list here, since the cuts and
// wrong bytes are derived from that list.
TEST(RolloutHistory, FastAndByteReadersReadFilesAlike) {
  // A file with every kind of record, then each of its lines cut short or given a wrong byte.
  std::vector<std::string> records = {
      std::string(kStart), std::string(kUserHello),
      R"({"timestamp":"t","type":"response_item","payload":{"type":"function_call","name":"skill","call_id":"c1","arguments":"{\"a\":-0}"}})",
      R"({"timestamp":"t","type":"response_item","payload":{"type":"function_call_output","call_id":"c3","output":"{\"a\":[{\"type\":\"skill_reference\"}]}"}})",
      R"({"timestamp":"t","type":"event_msg","payload":{"type":"token_count","n":18446744073709551616,"f":-0.0,"i":-0}})",
      R"({"timestamp":"t","type":"event_msg","payload":{"type":"agent_message","message":"中文 \ud83d\ude00","message":"twice"}} [1])",
      // Events that carry a response item: a Skill call and its output are hidden; a repeated
      // `type` whose last value is no text carries none.
      R"({"timestamp":"t","type":"event_msg","payload":{"type":"raw_response_item","item":{"type":"function_call","name":"skill","call_id":"c4"}}})",
      R"({"timestamp":"t","type":"event_msg","payload":{"type":"response_item","payload":{"type":"function_call_output","call_id":"c4","output":"done"}}})",
      R"({"timestamp":"t","type":"event_msg","payload":{"type":"raw_response_item","type":7,"item":{"type":"function_call","name":"skill","call_id":"c5"}}})",
      // Records that are dropped, and repeated members that decide what a record is.
      R"({"timestamp":"t","type":"response_item","payload":{"type":"reasoning","summary":[{"type":"summary_text","text":"thinking"}]}})",
      R"({"type":"event_msg","type":"response_item","payload":{"type":"message","role":"assistant","role":"user","content":[]},"payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"second"}]}})",
      R"({"type":"response_item","payload":{"type":"message","role":"user"},"payload":"gone","type":"event_msg"})",
      R"({"debugSource":null,"type":"event_msg","payload":{"type":"task_complete","type":"task_started"}})",
      R"({"debugSource":"dravnel_host","type":"event_msg","payload":{"type":"turn_aborted"}})",
      // White space around a record, and a line of Unicode white space only.
      " \t{\"type\":\"event_msg\",\"payload\":{\"type\":\"spaced\"}} \r", "\xC2\xA0",
  };
  // Nesting at the limit, in a kept payload, a dropped payload and another member; then lines
  // the byte reader refuses wherever the fault sits: one level deeper, a lone surrogate in a name.
  const auto nested = [](std::size_t arrays) {
    // Gives the arrays opened and closed with nothing inside: 2 becomes "[[]]".
    return std::string(arrays, '[') + std::string(arrays, ']');
  };
  // The last entry puts a UTF-8 byte order mark in front of a record that is otherwise good.
  std::vector<std::string> refused = {
      R"({"type":"session_meta","payload":{"\udc00":1}})",
      R"({"\udc00":1,"type":"event_msg","payload":{"type":"z"}})",
      R"({"type":"event_msg","payload":{"\udc00":1,"type":"z"}})",
      R"({"type":"response_item","payload":{"type":"reasoning","text":"thinking \udc00"}})",
      "\xEF\xBB\xBF" + std::string(kStart),
  };
  // The limit is 128 levels. For the two payload lines, the record and its payload are two levels
  // and 126 arrays make 128; for the third, the record and the extra pair of brackets are the two.
  // With 127 arrays each line reaches 129 and belongs with the refused ones.
  for (const std::size_t arrays : {std::size_t{126}, std::size_t{127}}) {
    // This must be a reference to the chosen list, and the loop must come before the text of all
    // records is joined, or the deep records would be missing from the files.
    auto& into = arrays == 126 ? records : refused;
    into.push_back(R"({"type":"event_msg","payload":{"type":"x","deep":)" + nested(arrays) + "}}");
    into.push_back(R"({"type":"response_item","payload":{"type":"reasoning","deep":)" + nested(arrays) + "}}");
    into.push_back(R"({"type":"event_msg","payload":{"type":"y"},"deep":[)" + nested(arrays) + "]}");
  }
  // A file without bytes and one with nothing but blank lines, neither of which holds a record.
  std::vector<std::string> files = {"", "\n \n"};
  std::string whole;
  // A copy of all the good records, each finished by a line feed. It is used alone and also as the
  // healthy surroundings of a damaged line.
  for (const auto& record : records) whole += record + "\n";
  files.push_back(whole);
  // For every record the loop makes files in which the records before it are whole and it is the
  // first one damaged, so the items already collected by then take part in the comparison.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string& record = records[i];
    // Cut positions are near the start, at a third, at half and before the last byte: for the 70
    // bytes of kStart these are 1, 23, 35 and 69. Records must not be empty, since the size minus
    // one would wrap round. The two-byte white space record gives 1, 0, 1 and 1, so some files
    // repeat, which does no harm.
    for (const std::size_t at : {std::size_t{1}, record.size() / 3, record.size() / 2, record.size() - 1}) {
      std::string before;
      for (std::size_t j = 0; j < i; ++j) before += records[j] + "\n";
      // No line feed follows, so this is the case of a writer stopped in the middle of its last
      // record.
      files.push_back(before + record.substr(0, at));
      // The inserts cover a control character, a byte that cannot occur in UTF-8, a quote and a
      // brace that upset the structure, two escapes for half of a surrogate pair, and the first
      // byte of a three-byte character without the rest. The doubled backslashes put a literal
      // escape of six characters in the file.
      for (const char* wrong : {"\x01", "\xFF", "\"", "}", "\\ud800", "\\udc00", "\xE4"}) {
        // The wrong bytes are inserted and nothing is removed. The line feed and the good records
        // after it make this a finished line, so the leniency for an unfinished last line does not
        // apply.
        files.push_back(before + record.substr(0, at) + wrong + record.substr(at) + "\n" + whole);
      }
    }
  }
  // Good records stand on both sides, so a reader that stopped early or skipped the line would
  // give a different text from one that reports it.
  for (const std::string& record : refused) files.push_back(whole + record + "\n" + whole);
  // The last record is complete but lacks its line feed, so it has to be read although nothing
  // marks its end.
  files.push_back(whole + std::string(kStart));
  // A line longer than the reader's first buffer, between two short ones.
  files.push_back(lines({kStart, R"({"type":"event_msg","payload":{"type":"long","text":")" +
                                      std::string(700 * 1024, 'a') + "\"}}",
                         kUserHello}));
  // Joins the results for both values of skip_debug into one string, with errors marked by a
  // prefix. Error texts can contain the path, so two outcomes are comparable only when they come
  // from the same file.
  const auto outcome = [](const std::string& path) {
    std::string text;
    for (const bool skip_debug : {false, true}) {
      auto items = read_rollout_history(path, 0, std::nullopt, skip_debug);
      text += items ? items_text(*items) : "error: " + items.error();
    }
    return text;
  };
  for (const std::string& content : files) {
    TempDir dir;
    const std::string path = dir.write("rollout.jsonl", content).string();
    // Has to be taken before the byte reader object exists; otherwise both outcomes would come
    // from the same reader and the comparison would prove nothing.
    const std::string fast = outcome(path);
    // Works by its lifetime: it is in scope for the second outcome and is gone at the end of the
    // pass, so the next file is again read first without it.
    json_detail::ByteReaderOnly byte_reader;
    EXPECT_EQ(fast, outcome(path)) << content;
  }
}

TEST(RolloutHistory, ToolOutputsNamingASkillReferenceWithEscapesAreHidden) {
  // Outputs are parsed again only when they could name a reference; an escape counts as such.
  const std::string content = lines({
      R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"a","output":"{\"type\":\"\\u0073kill_reference\"}"}})",
      R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"b","output":"{\"\\u0053killReference\":1}"}})",
      R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c","output":"{\"type\":\"skill_ref\"}"}})",
  });
  TempDir dir;
  auto items = read_rollout_history(dir.write("rollout.jsonl", content).string(), 0, std::nullopt, false);
  ASSERT_TRUE(items.has_value()) << items.error();
  // Output "c" names skill_ref, which is not a reference, and stays visible; this shows that the
  // other two were hidden for their content and not because they are outputs.
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0]["payload"]["call_id"], "c");
}

// The path is composed but no file is written there, so opening it fails with ENOENT.
TEST(RolloutHistory, MissingFileNamesPathAndOsError) {
  TempDir dir;
  const std::string path = (dir / "absent.jsonl").string();
  auto items = read_rollout_history(path, 0, std::nullopt, false);
  ASSERT_FALSE(items.has_value());
  // The whole message is compared, built from the same format and the same error text helper, so
  // the test does not depend on the system's wording.
  EXPECT_EQ(items.error(), fmt::format(kOpenFailed, path, os_error_text(ENOENT)));
}

// Most accepted texts are recognised by their beginning: "<user_instructions>be brief" counts
// although it is not closed. The skills tag is stricter and needs its closing tag as well. A tag
// later in a sentence does not count, so that a user who merely mentions one keeps the message.
TEST(RolloutFilters, InjectedInstructionTexts) {
  const struct {
    std::string_view text;
    bool injected;
  } rows[] = {
      {"<skills_instructions>use them</skills_instructions>", true},
      {"<skills_instructions>", false},  // too short to be closed
      {"<skills_instructions> never closed", false},
      {"# AGENTS.md instructions for /w\n\nbody", true},
      {"<user_instructions>be brief", true},
      {"<environment_context><cwd>/w</cwd>", true},
      {"\n\t <Environment_Context>", true},
      {" <USER_SHELL_COMMAND>ls", true},
      {"<Plan Mode>", true},
      {"<plan mode>", false},  // case matters here
      {"<plan-mode-instructions>", true},
      {" # AGENTS.md instructions for /w", false},  // leading blanks only for two tags
      {"please summarise <user_instructions>", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_injected_instruction_text(row.text), row.injected) << row.text;
  }
}

// A block is name, path and body between fixed markers, with a line feed after the path's closing
// tag and another before "</skill>". With an empty body both line feeds must still be there; the
// row with one is refused because the same byte cannot serve as the end of one marker and the
// start of the next.
TEST(RolloutFilters, SkillBlocks) {
  const struct {
    std::string_view text;
    bool block;
  } rows[] = {
      {"<skill>\n<name>n</name>\n<path>p</path>\nbody\n</skill>", true},
      {"<skill>\n<name>n</name>\n<path>p</path>\n\n</skill>", true},  // empty body
      {"<skill>\n<name></name>\n<path>p</path>\nbody\n</skill>", false},  // empty name
      {"<skill>\n<name>n</name>\n<path></path>\nbody\n</skill>", false},  // empty path
      {"<skill>\n<name>n</name>\n<path>p</path>\n</skill>", false},  // the close overlaps the path end
      {"<skill>\n<name>n</name>\n<path>p</path>\nbody</skill>", false},
      {"<skill>\n<name>", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_skill_block(row.text), row.block) << row.text;
}

// A reference is either a "type" member with that value or a member with that name, whatever it
// holds, even null. The same word as the value of another member, such as "text", is ordinary
// content.
TEST(RolloutFilters, SkillReferenceAtAnyDepth) {
  EXPECT_TRUE(contains_skill_reference(parsed(R"([1,{"a":{"b":[{"type":"skill_reference"}]}}])")));
  EXPECT_TRUE(contains_skill_reference(parsed(R"({"x":{"skill_reference":null}})")));
  EXPECT_FALSE(contains_skill_reference(parsed(R"({"type":"skill","text":"skill_reference"})")));
}

// The items are judged first: there must be exactly one start and at most one end after it, or the
// outcome is Uncertain whatever the attempt says. Then the attempt's facts decide. An internal
// stop turns an abort from Cancelled into Interrupted and makes a completed task unclear, even
// when a choice is present.
TEST(TaskOutcome, ClassifiesAttemptRanges) {
  using C = AttemptFacts::Choice;
  const std::string start = R"({"type":"task_started"})";
  const std::string complete = R"({"type":"task_complete"})";
  const std::string aborted = R"({"type":"turn_aborted"})";
  // The attempt is filled by position: the internal stop first, then the optional choice, whose
  // two flags are the decision and the cancellation. With both flags set the cancellation wins, so
  // C{true, true} gives Cancelled and C{true, false} gives DecisionPending.
  const struct {
    const char* behaviour;
    std::vector<std::string> items;
    AttemptFacts attempt;
    TaskOutcome expected;
  } cases[] = {
      {"a plain completed task", {start, complete}, {}, TaskOutcome::Completed},
      {"completed after an internal stop is unclear", {start, complete}, {true, {}}, TaskOutcome::Uncertain},
      {"a choice marked cancelled", {start, complete}, {false, C{true, true}}, TaskOutcome::Cancelled},
      {"a choice with a decision", {start, complete}, {false, C{true, false}}, TaskOutcome::DecisionPending},
      {"a choice without a decision", {start, complete}, {false, C{false, false}}, TaskOutcome::AwaitingChoice},
      {"a choice after an internal stop", {start, complete}, {true, C{false, false}}, TaskOutcome::Uncertain},
      {"aborted by the user", {start, aborted}, {}, TaskOutcome::Cancelled},
      {"aborted by the system", {start, aborted}, {true, {}}, TaskOutcome::Interrupted},
      {"running with a pending choice", {start}, {false, C{false, false}}, TaskOutcome::AwaitingChoice},
      {"running with a decided choice", {start}, {false, C{true, false}}, TaskOutcome::DecisionPending},
      {"running without a choice", {start}, {}, TaskOutcome::Uncertain},
      {"never started", {}, {false, C{false, false}}, TaskOutcome::Uncertain},
      {"two starts", {start, start, complete}, {}, TaskOutcome::Uncertain},
      {"two ends", {start, complete, aborted}, {}, TaskOutcome::Uncertain},
      {"an end before the start", {complete, start}, {}, TaskOutcome::Uncertain},
  };
  for (const auto& c : cases) {
    std::vector<Json> items;
    for (const auto& text : c.items) items.push_back(parsed(text));
    EXPECT_EQ(classify_task_outcome(c.attempt, items), c.expected) << c.behaviour;
  }
  EXPECT_EQ(task_outcome_status(TaskOutcome::AwaitingChoice), "awaiting_choice");
}

// The parent directories "a" and "b" do not exist yet; the first append has to create them.
TEST(RolloutAppend, RecordsReadBackInOrder) {
  TempDir dir;
  const std::string path = (dir / "a" / "b" / "rollout.jsonl").string();
  const Json msg = parsed(R"({"type":"error","message":"boom"})");
  ASSERT_TRUE(append_rollout_record(path, agent_error_record("c1", "t1", msg, 1700000000123)));
  // The blanks and the line feed around the path must be trimmed, or this record would go to
  // another file and be missing from the list read at the end.
  ASSERT_TRUE(append_rollout_record(
      "  " + path + "\n", approval_decision_record(7, "execCommandApproval", parsed(R"({"callId":"x"})"), "denied", 5)));
  // The layout carries a "type" of its own, which the record replaces; the text "ignored" must not
  // come back.
  ASSERT_TRUE(append_rollout_record(
      path, message_layout_record(parsed(R"({"type":"ignored","version":1,"nodes":[]})"), 6)));

  // The stored bytes are compared, not only the parsed values: the order of the members, the
  // timestamp written as text and the closing line feed are all part of the file's form.
  const std::string text = testing::read_file(path);
  EXPECT_TRUE(text.starts_with(
      R"({"conversationId":"c1","debugSource":"dravnel_host","payload":{"message":"boom","type":"error"},"timestamp":"1700000000123","turnId":"t1","type":"event_msg"})"
      "\n"))
      << text;
  // The word struct is required, because stat is also the name of the function called next.
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask removes the file type bits. The file is readable and writable by its owner alone, and
  // a directory made on the way gets 0700, as the owner also needs the right to enter it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "a").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The three records come back in different shapes: an event is reduced to its payload, while the
  // approval decision keeps its type and payload but loses its timestamp.
  auto items = read_rollout_history(path, 0, std::nullopt, false);
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(items_text(*items),
            R"([{"message":"boom","type":"error"},)"
            R"({"payload":{"decision":"denied","id":7,"method":"execCommandApproval","params":{"callId":"x"}},"type":"approval_decision"},)"
            R"({"nodes":[],"type":"dravnel_user_message_layout","version":1}])");
}

TEST(RolloutAppend, RefusesWithClearTexts) {
  TempDir dir;
  // A regular file where a directory would be needed, so creating "file/sub" has to fail.
  const auto blocker = dir.write("file", "x");
  EXPECT_EQ(append_rollout_record(std::nullopt, Json::object()).error(), kMissingAppendPath);
  // A path of white space alone is trimmed to nothing and gets the same error as no path.
  EXPECT_EQ(append_rollout_record(" \t", Json::object()).error(), kMissingAppendPath);
  const auto below_file = append_rollout_record((blocker / "sub" / "r.jsonl").string(), Json::object());
  ASSERT_FALSE(below_file);
  EXPECT_TRUE(below_file.error().starts_with(
      fmt::format(kCreateParentFailed, (blocker / "sub").string(), "")))
      << below_file.error();
  // Here the parent exists, so the directory step succeeds and the failure comes from opening a
  // directory for appending.
  const auto directory = append_rollout_record(dir.path().string(), Json::object());
  ASSERT_FALSE(directory);
  EXPECT_TRUE(directory.error().starts_with(fmt::format(kOpenAppendFailed, dir.path().string(), "")));
}

// Lines of several writers must stay whole: a record split by buffering would land inside
// another writer's line and make the whole history unreadable.
TEST(RolloutAppend, ConcurrentWritersNeverInterleave) {
  TempDir dir;
  const std::string path = (dir / "rollout.jsonl").string();
  // Six writers with 60 records each make 360 records of more than 20,000 bytes, long enough that
  // a record written in pieces is likely to be split by another writer.
  constexpr int kWriters = 6;
  constexpr int kRecords = 60;
  const std::string filler(20000, 'z');
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The writer's number is captured by value because the loop changes it while threads are
    // running. The rest is captured by reference and stays valid since all threads are joined
    // before the function ends.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kRecords; ++i) {
        Json msg{{"type", "error"}, {"message", filler}, {"writer", w}, {"n", i}};
        // A failed assertion leaves only this lambda, so the writer stops early and the count at
        // the end falls short as well.
        ASSERT_TRUE(append_rollout_record(path, agent_error_record("c", "t", msg, 1)));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  auto items = read_rollout_history(path, 0, std::nullopt, false);
  // A torn line would be invalid JSON in a finished line and fail the whole read; a lost record
  // would pass here and be caught by the count below.
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(items->size(), std::size_t{kWriters * kRecords});
}

}  // namespace
}  // namespace dravnel::vestomar
