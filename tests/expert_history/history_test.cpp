/*
 * Pins the JSON form of an expert session history, both ways. The writer tests build records in
 * memory and demand exact bytes; the reader tests feed text and compare what is written back after
 * parsing, so defaults, key order and number forms show up as text. Small builders put the inputs
 * together in pairs: one gives the short form a reader accepts, the other the full form the writer
 * makes of it. An input that must be refused has no expected output.
 */
#include "expert_history/history.h"

#include <gtest/gtest.h>

#include <string>

#include "support/expert_fixtures.h"
#include "utils/sha256.h"

namespace dravnel::expert_history {
namespace {

// Serves as expected output and as raw material for inputs: substr(1) drops the opening brace, so
// a case can put another member in front.
constexpr std::string_view kNewHistory =
    R"({"schemaVersion":1,"sessionId":"s","rolloutPath":"/r","policy":{"rejectedExpertIds":[],)"
    R"("consecutiveRejections":0,"stopped":false},"attempts":[]})";

using experts::testing::minimal_expert;

// Fills one attempt with every optional part and leaves the other nearly bare, so a single
// document shows both the full records and the nulls and zeros written for absent ones.
ExpertSessionHistory full_history() {
  const experts::ExpertBadge badge{"writer", "2", "Writer", "w.png"};
  ExpertSessionHistory h = new_expert_history("conv-\xE2\x82\xAC", "/home/u/.dravnel/sessions/r.jsonl");
  // 4294967295 is the largest unsigned 32-bit value, so a signed field on the way would show up as
  // a negative number.
  h.policy = {{"x", "y"}, 4294967295u, true};

  ExpertAttempt first;
  first.context = {"c1", "t1", false, badge};
  first.start_offset = 1024;
  first.submitted_at = 1700000000000;
  first.accepted = true;
  first.expert_question_call_ids = {"q1"};
  ExpertChoiceRecord choice;
  // The expiry is the largest unsigned 64-bit value, which a double cannot hold exactly, so it
  // must stay an integer throughout. The target is a full expert and the selection a badge: the
  // two are written with different key styles, icon_url in one and iconUrl in the other.
  choice.offer = {"r1", "Switch?", "switch", 18446744073709551615ull,
                  experts::ExpertSnapshot(minimal_expert()), experts::ExpertSnapshot(badge)};
  // The requested and the final answer differ on purpose, so mixing up the two flags changes the
  // text. The second input is a JSON null inside the list, which must stay an element and not
  // vanish.
  choice.decision = ExpertChoiceDecision{
      true, false, 1700000000500,
      std::vector<Json>{*parse_json(R"({"parts":[{"type":"text","text":"hi\n"}],"layout":null})"),
                        Json()}};
  first.choice = std::move(choice);
  // The keys are given as z, b, a and must come out as a, b, z. The record members around them
  // keep their fixed order instead.
  first.display = *parse_json(R"({"z":{},"b":[1,2.5,"x"],"a":-3})");

  ExpertAttempt second;
  // Start offset and submission time are not set here, so the expected zeros come from the
  // record's own defaults.
  second.context = {"c2", "t2", true, std::nullopt};
  second.internal_stop = true;
  h.attempts = {std::move(first), std::move(second)};
  return h;
}

// Expected bytes and digests were produced once by an independent JSON writer.
TEST(ExpertHistoryWriter, WritesByteExactText) {
  struct Case {
    const char* behaviour;
    ExpertSessionHistory history;
    std::string text;
    std::string digest;
  };
  // Changing the format means updating text and digest together. The long text is split into raw
  // strings that the compiler joins, so a comma or brace at a seam belongs to the document.
  const Case cases[] = {
      {"a new history", new_expert_history("s", "/r"), std::string(kNewHistory),
       "22870a9419a9deb7faff1db4bd01c1af2a03fcb61bd03eae99f4d7aab467c26f"},
      {"every record, nulls and generic values in key order", full_history(),
       R"({"schemaVersion":1,"sessionId":"conv-€","rolloutPath":"/home/u/.dravnel/sessions/r.jsonl",)"
       R"("policy":{"rejectedExpertIds":["x","y"],"consecutiveRejections":4294967295,"stopped":true},)"
       R"("attempts":[{"context":{"configurationId":"c1","logicalTurnId":"t1","continuation":false,)"
       R"("expert":{"id":"writer","version":"2","name":"Writer","iconUrl":"w.png"}},)"
       R"("startOffset":1024,"submittedAt":1700000000000,"accepted":true,"internalStop":false,)"
       R"("expertQuestionCallIds":["q1"],"choice":{"cancelled":false,"offer":{"requestId":"r1",)"
       R"("originalQuestion":"Switch?","kind":"switch","expiresAt":18446744073709551615,)"
       R"("target":{"skill_package_urls":null,"id":"a","version":"1","name":"A","icon_url":"",)"
       R"("tags":[],"description":"d","role_instructions":"r","model":null,"example_prompts":[]},)"
       R"("selected":{"id":"writer","version":"2","name":"Writer","iconUrl":"w.png"}},)"
       R"("decision":{"requestedAccepted":true,"accepted":false,"decidedAt":1700000000500,)"
       R"("appendedInputs":[{"layout":null,"parts":[{"text":"hi\n","type":"text"}]},null]}},)"
       R"("display":{"a":-3,"b":[1,2.5,"x"],"z":{}}},{"context":{"configurationId":"c2",)"
       R"("logicalTurnId":"t2","continuation":true,"expert":null},"startOffset":0,"submittedAt":0,)"
       R"("accepted":false,"internalStop":true,"expertQuestionCallIds":[],"choice":null,)"
       R"("display":null}]})",
       "e4a4b23fe988d2e92e32e643d2a4b8fe5340f0ef16543f557d6c99fd71cd8921"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    const std::string text = serialize_expert_history(c.history);
    EXPECT_EQ(text, c.text);
    // The digest pins the bytes a second time, so an expected text adjusted by hand to match a
    // changed writer still fails.
    EXPECT_EQ(sha256_hex(text), c.digest);
    auto back = parse_expert_history(text);
    ASSERT_TRUE(back) << back.error();
    // Comparing the second text with the first checks that parsing lost nothing the writer puts
    // out, without needing equality on the records.
    EXPECT_EQ(serialize_expert_history(*back), text);
  }
}

// An attempt text with `members` spliced in after the required ones.
std::string history_with_attempt(std::string_view attempt) {
  // The argument must be a complete object, braces included, because it becomes the only element
  // of the attempts array.
  return std::string(R"({"schemaVersion":1,"sessionId":"s","rolloutPath":"/r","policy":)"
                     R"({"rejectedExpertIds":[],"consecutiveRejections":0,"stopped":false},)"
                     R"("attempts":[)") +
         std::string(attempt) + "]}";
}

// Leaves out the expert, which the reader accepts as absent. The written form below has it as
// null, so the two constants differ by just that member.
constexpr std::string_view kContext =
    R"("context":{"configurationId":"c","logicalTurnId":"t","continuation":false})";
constexpr std::string_view kWrittenContext =
    R"("context":{"configurationId":"c","logicalTurnId":"t","continuation":false,"expert":null})";
// A badge has the same form read and written, so both offer builders can share it.
constexpr std::string_view kBadge = R"({"id":"w","version":"2","name":"W","iconUrl":"i"})";

// The extra text is placed directly before display, so it must be empty or end with a comma.
// Display is passed as a whole member, not just a value, which lets a case put another member in
// its place and so leave display out.
std::string attempt(std::string_view extra, std::string_view display = R"("display":null)") {
  return "{" + std::string(kContext) +
         R"(,"startOffset":0,"submittedAt":0,"accepted":false,"internalStop":false,)" +
         std::string(extra) + std::string(display) + "}";
}

// Takes its parts differently from attempt(): the first argument has no trailing comma, and
// display is the value alone.
std::string written_attempt(std::string_view call_ids_and_choice,
                            std::string_view display = "null") {
  return "{" + std::string(kWrittenContext) +
         R"(,"startOffset":0,"submittedAt":0,"accepted":false,"internalStop":false,)" +
         std::string(call_ids_and_choice) + R"(,"display":)" + std::string(display) + "}";
}

// The kind is put in quotes but the expiry goes in raw, so a case can pass number spellings such
// as -0 or one past the 64-bit limit.
std::string offer(std::string_view kind = "recommend", std::string_view expires = "5") {
  return R"("offer":{"requestId":"r","originalQuestion":"q","kind":")" + std::string(kind) +
         R"(","expiresAt":)" + std::string(expires) + R"(,"target":)" + std::string(kBadge) + "}";
}

// Adds the null selection that the writer puts out when the input has none.
std::string written_offer(std::string_view kind = "recommend", std::string_view expires = "5") {
  return R"("offer":{"requestId":"r","originalQuestion":"q","kind":")" + std::string(kind) +
         R"(","expiresAt":)" + std::string(expires) + R"(,"target":)" + std::string(kBadge) +
         R"(,"selected":null})";
}

// A depth of 2 gives [[]]. The arrays are otherwise empty, so the depth is the only thing that can
// make a read fail.
std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(ExpertHistoryReader, ReadsStrictlyAndWritesBackNormalised) {
  struct Case {
    const char* behaviour;
    std::string input;
    std::optional<std::string> output;  // nullopt: the read fails
  };
  // What the writer puts in when both members were absent: an empty list for the call ids, but
  // null for the choice.
  const std::string no_choice = R"("expertQuestionCallIds":[],"choice":null)";
  // Fixed records and generic values follow different rules. A repeated member of a record fails,
  // even an unknown one, while a repeated key inside display keeps its last value.
  // 18446744073709551616 is one past the 64-bit limit: as an expiry it fails, inside display it
  // becomes the double 1.8446744073709552e+19. In the same way -0 as an expiry reads as 0, but
  // -0.0 inside display keeps its sign. The schema version 4294967297 is 2^32 + 1, which would
  // pass as 1 if it were cut to 32 bits, so it must be refused. The positional form lists the
  // members in the order they are written.
  const Case cases[] = {
      {"missing call ids and choice come back written", history_with_attempt(attempt("")),
       history_with_attempt(written_attempt(no_choice))},
      {"null call ids read as empty", history_with_attempt(attempt(R"("expertQuestionCallIds":null,)")),
       history_with_attempt(written_attempt(no_choice))},
      {"missing display fails", history_with_attempt(attempt("", R"("choice":null)")), std::nullopt},
      {"choice without cancelled or decision reads as open",
       history_with_attempt(attempt(R"("choice":{)" + offer() + "},")),
       history_with_attempt(written_attempt(R"("expertQuestionCallIds":[],"choice":{"cancelled":false,)" +
                                            written_offer() + R"(,"decision":null})"))},
      {"choice without offer fails", history_with_attempt(attempt(R"("choice":{"cancelled":true},)")),
       std::nullopt},
      {"decision without appended inputs is written with null",
       history_with_attempt(attempt(R"("choice":{)" + offer() +
                                    R"(,"decision":{"requestedAccepted":true,"accepted":true,"decidedAt":7}},)")),
       history_with_attempt(written_attempt(
           R"("expertQuestionCallIds":[],"choice":{"cancelled":false,)" + written_offer() +
           R"(,"decision":{"requestedAccepted":true,"accepted":true,"decidedAt":7,"appendedInputs":null}})"))},
      {"unknown kind is kept", history_with_attempt(attempt(R"("choice":{)" + offer("sideways") + "},")),
       history_with_attempt(written_attempt(R"("expertQuestionCallIds":[],"choice":{"cancelled":false,)" +
                                            written_offer("sideways") + R"(,"decision":null})"))},
      {"context with a full expert fails",
       history_with_attempt(
           R"({"context":{"configurationId":"c","logicalTurnId":"t","continuation":false,"expert":)"
           R"({"skill_package_urls":null,"id":"a","version":"1","name":"A","icon_url":"","tags":[],)"
           R"("description":"d","role_instructions":"r","model":null,"example_prompts":[]}},)"
           R"("startOffset":0,"submittedAt":0,"accepted":false,"internalStop":false,"display":null})"),
       std::nullopt},
      {"display keys come out sorted, a repeated key with its last value",
       history_with_attempt(attempt("", R"("display":{"z":1,"a":{"y":2,"b":3},"z":[18446744073709551615,-9223372036854775808]})")),
       history_with_attempt(written_attempt(
           no_choice, R"({"a":{"b":3,"y":2},"z":[18446744073709551615,-9223372036854775808]})"))},
      {"numbers in generic values keep their values",
       history_with_attempt(attempt("", R"("display":[0.1,1E300,-0.0,-5,18446744073709551616])")),
       history_with_attempt(written_attempt(no_choice, "[0.1,1e+300,-0.0,-5,1.8446744073709552e+19]"))},
      {"unknown members are skipped",
       R"({"extra":{"deep":[1,2]},)" + std::string(kNewHistory).substr(1), std::string(kNewHistory)},
      {"positional array form", R"([1,"s","/r",[[],0,false],[]])", std::string(kNewHistory)},
      {"leading and trailing white space", " \t\r\n" + std::string(kNewHistory) + "\n  ",
       std::string(kNewHistory)},
      {"a byte-order mark is not white space", "\xEF\xBB\xBF" + std::string(kNewHistory),
       std::nullopt},
      {"empty input fails", "", std::nullopt},
      {"white space only fails", " \n", std::nullopt},
      {"a second document after the first fails",
       std::string(kNewHistory) + std::string(kNewHistory), std::nullopt},
      {"trailing garbage fails", std::string(kNewHistory) + " x", std::nullopt},
      {"repeated top-level member fails", R"({"sessionId":"s",)" + std::string(kNewHistory).substr(1),
       std::nullopt},
      {"repeated unknown member fails", R"({"x":1,"x":1,)" + std::string(kNewHistory).substr(1),
       std::nullopt},
      {"repeated key inside display is kept once",
       history_with_attempt(attempt("", R"("display":{"x":1,"x":2})")),
       history_with_attempt(written_attempt(no_choice, R"({"x":2})"))},
      {"repeated member inside an attempt fails",
       history_with_attempt(attempt(R"("accepted":true,)")), std::nullopt},
      {"u32 at its limit", R"({"schemaVersion":1,"sessionId":"s","rolloutPath":"/r","policy":)"
                           R"({"rejectedExpertIds":[],"consecutiveRejections":4294967295,"stopped":false},"attempts":[]})",
       R"({"schemaVersion":1,"sessionId":"s","rolloutPath":"/r","policy":)"
       R"({"rejectedExpertIds":[],"consecutiveRejections":4294967295,"stopped":false},"attempts":[]})"},
      {"u32 past its limit fails",
       R"({"schemaVersion":1,"sessionId":"s","rolloutPath":"/r","policy":)"
       R"({"rejectedExpertIds":[],"consecutiveRejections":4294967296,"stopped":false},"attempts":[]})",
       std::nullopt},
      {"schema version must fit 32 bits",
       R"({"schemaVersion":4294967297,"sessionId":"s","rolloutPath":"/r","policy":)"
       R"({"rejectedExpertIds":[],"consecutiveRejections":0,"stopped":false},"attempts":[]})",
       std::nullopt},
      {"negative offset fails",
       history_with_attempt(R"({)" + std::string(kContext) +
                            R"(,"startOffset":-1,"submittedAt":0,"accepted":false,"internalStop":false,"display":null})"),
       std::nullopt},
      {"u64 at its limit",
       history_with_attempt(attempt(R"("choice":{)" + offer("recommend", "18446744073709551615") + "},")),
       history_with_attempt(written_attempt(R"("expertQuestionCallIds":[],"choice":{"cancelled":false,)" +
                                            written_offer("recommend", "18446744073709551615") +
                                            R"(,"decision":null})"))},
      {"a request id written -0 is 0, as the agent link reads ids",
       history_with_attempt(attempt(R"("choice":{)" + offer("recommend", "-0") + "},")),
       history_with_attempt(written_attempt(R"("expertQuestionCallIds":[],"choice":{"cancelled":false,)" +
                                            written_offer("recommend", "0") +
                                            R"(,"decision":null})"))},
      {"u64 past its limit fails",
       history_with_attempt(attempt(R"("choice":{)" + offer("recommend", "18446744073709551616") + "},")),
       std::nullopt},
      {"fraction fails",
       history_with_attempt(attempt(R"("choice":{)" + offer() +
                                    R"(,"decision":{"requestedAccepted":true,"accepted":true,"decidedAt":1.5}},)")),
       std::nullopt},
      {"exponent fails",
       history_with_attempt(attempt(R"("choice":{)" + offer() +
                                    R"(,"decision":{"requestedAccepted":true,"accepted":true,"decidedAt":1e3}},)")),
       std::nullopt},
      {"string where a number belongs fails",
       R"({"schemaVersion":"1","sessionId":"s","rolloutPath":"/r","policy":)"
       R"({"rejectedExpertIds":[],"consecutiveRejections":0,"stopped":false},"attempts":[]})",
       std::nullopt},
      // Document, attempts array and attempt object are three levels; the display adds the rest.
      {"nesting of 128 levels reads", history_with_attempt(attempt("", R"("display":)" + nested_arrays(125))),
       history_with_attempt(written_attempt(no_choice, nested_arrays(125)))},
      {"nesting of 129 levels fails",
       history_with_attempt(attempt("", R"("display":)" + nested_arrays(126))), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    auto history = parse_expert_history(c.input);
    if (!c.output) {
      // GoogleTest evaluates the streamed part only when the check fails, which here means a
      // history was read, so the dereference has a value to work on.
      EXPECT_FALSE(history) << serialize_expert_history(*history);
      // Moves on before the comparison below, which dereferences an expected output this case does
      // not have.
      continue;
    }
    ASSERT_TRUE(history) << history.error();
    // Comparing text rather than records also checks the normalising: absent members come back as
    // null, empty or false, and spellings such as 1E300 come back as 1e+300.
    EXPECT_EQ(serialize_expert_history(*history), *c.output);
  }
}

}  // namespace
}  // namespace dravnel::expert_history
