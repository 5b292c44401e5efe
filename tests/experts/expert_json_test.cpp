/*
 * Pins the JSON form of experts, badges and snapshots by comparing written text with fixed bytes
 * and read results with fixed records. The writer tests send each text back through the parser and
 * the reader, so the writer, the value builder and the reader have to agree on one form. The
 * reader tests are tables whose rows mostly start from minimal_expert() or kMinimalText, and their
 * expected records state only what differs. The snapshot tests then cover the choice between the
 * full and the badge form, and what a snapshot holds after it is copied.
 */
#include "experts/expert_json.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "support/expert_fixtures.h"
#include "utils/sha256.h"

namespace dravnel::experts {
namespace {


using testing::minimal_expert;

// Gives the members distinct, non-default values, so one that the writer drops or swaps with
// another changes the expected text. The second prompt has an empty text, which must be written as
// "" and not left out.
Expert full_expert() {
  Expert e;
  e.skill_package_urls = std::vector<std::string>{"https://x.test/p.zip", "https://x.test/q.zip"};
  e.id = "writer";
  e.version = "2.0.1";
  e.name = "Writer";
  e.icon_url = "https://x.test/w.png";
  e.tags = {"docs", "write"};
  e.description = "Writes";
  e.role_instructions = "Act as a writer.";
  e.model = "tarvinosh1.0";
  e.example_prompts = {{"p1", "Draft a letter"}, {"p2", ""}};
  return e;
}

// The description mixes characters that JSON must escape with bytes that have to pass through
// unchanged: a slash, 0x7F and UTF-8 sequences of two and three bytes.
Expert escape_expert() {
  Expert e = minimal_expert();
  e.id = " a b ";  // nothing is trimmed
  // A C++ hex escape takes in every hex digit that follows it, so each one here is followed by a
  // slash, a backslash or the end of the literal. A plain letter from a to f placed after one
  // would be swallowed.
  e.description = "\n\t\"\x01/\xC3\xA9\x7f\\\b\f\r\x1f\xE2\x82\xAC";
  return e;
}

// The text of minimal_expert(). Other tests drop its first character with substr(1) and put extra
// members in front, so the opening brace must stay directly before the first member.
constexpr std::string_view kMinimalText =
    R"({"skill_package_urls":null,"id":"a","version":"1","name":"A","icon_url":"","tags":[],)"
    R"("description":"d","role_instructions":"r","model":null,"example_prompts":[]})";

// Expected bytes and digests were produced once by an independent JSON writer.
TEST(ExpertWriter, WritesByteExactTextAndDigest) {
  // The digest belongs to `text`, so a change to one needs a change to the other.
  struct Case {
    const char* behaviour;
    Expert expert;
    std::string text;
    std::string digest;
  };
  const Case cases[] = {
      {"absent options are null and empty arrays are []", minimal_expert(), std::string(kMinimalText),
       "90ab9cfd4caed5171c2222e5ceb7aad417ba69f8f90a18b668eb3a84dba7038c"},
      {"every member in declared order",
       full_expert(),
       R"({"skill_package_urls":["https://x.test/p.zip","https://x.test/q.zip"],"id":"writer",)"
       R"("version":"2.0.1","name":"Writer","icon_url":"https://x.test/w.png","tags":["docs","write"],)"
       R"("description":"Writes","role_instructions":"Act as a writer.","model":"tarvinosh1.0",)"
       R"("example_prompts":[{"id":"p1","text":"Draft a letter"},{"id":"p2","text":""}]})",
       "3a587cbc969831a22f3b59bd7d2bd9ec2712ee72db5765f5c6d4f15da3918f22"},
      {"only quote, backslash and controls are escaped",
       escape_expert(),
       std::string(R"({"skill_package_urls":null,"id":" a b ","version":"1","name":"A","icon_url":"",)"
                   R"("tags":[],"description":"\n\t\"\u0001/)") +
           "\xC3\xA9\x7f" + R"(\\\b\f\r\u001f)" + "\xE2\x82\xAC" +
           R"(","role_instructions":"r","model":null,"example_prompts":[]})",
       "27c57ed313b53809bfd939ec02f1160adc2414bd51589d2365839a858b661393"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    const std::string text = serialize_expert(c.expert);
    EXPECT_EQ(text, c.text);
    // This also guards the table: a slip in the expected text that happens to match the writer
    // still fails against the digest.
    EXPECT_EQ(sha256_hex(text), c.digest);
    // A snapshot of a full expert adds no wrapper or tag of its own, so its bytes equal those of
    // the bare expert.
    EXPECT_EQ(serialize_expert_snapshot(ExpertSnapshot(c.expert)), c.text);
    // The value for command results carries the same members and values.
    auto reparsed = parse_json(text);
    ASSERT_TRUE(reparsed) << reparsed.error();
    EXPECT_TRUE(json_equal(expert_value(c.expert), *reparsed));
    // What is written reads back as the same record.
    auto back = parse_expert(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.expert);
  }
}

// The badge spells the icon member `iconUrl`, while the full record uses `icon_url`. The snapshot
// reader relies on this difference to tell the forms apart.
TEST(ExpertWriter, BadgeUsesCamelCaseIconKey) {
  const ExpertBadge badge = badge_of_expert(full_expert());
  const std::string expected =
      R"({"id":"writer","version":"2.0.1","name":"Writer","iconUrl":"https://x.test/w.png"})";
  EXPECT_EQ(serialize_expert_badge(badge), expected);
  EXPECT_EQ(sha256_hex(expected),
            "465c53cfbaf1951670858fe80bf8475ad6cfafffe4706b6b2b0668606fd7c483");
  EXPECT_EQ(serialize_expert_snapshot(ExpertSnapshot(badge)), expected);
  EXPECT_TRUE(json_equal(expert_snapshot_value(ExpertSnapshot(badge)), *parse_json(expected)));
}

// The byte 0xFF can't occur in valid UTF-8. The writer replaces it with U+FFFD, whose UTF-8 bytes
// are EF BF BD, and does not fail.
TEST(ExpertWriter, InvalidUtf8IsWrittenAsReplacementCharacter) {
  Expert e = minimal_expert();
  e.name = "x\xFFy";
  const std::string text = serialize_expert(e);
  EXPECT_NE(text.find("\"name\":\"x\xEF\xBF\xBDy\""), std::string::npos) << text;
  // Only success is asked for here, because the replaced byte is gone from the text and the record
  // can't equal `e` again.
  EXPECT_TRUE(parse_expert(text));
}

struct ReadCase {
  const char* behaviour;
  std::string text;
  // Expected record, or empty when the read must fail with a text containing `error`.
  std::optional<Expert> expected;
  // The default lets a row for a successful read end after `expected`.
  std::string error = {};
};

// Takes the expert by value, so `change` edits a copy and the result can be used directly inside a
// table row. `change` must take its argument by reference, or its edits are lost.
Expert with(Expert e, auto change) {
  change(e);
  return e;
}

TEST(ExpertReader, FollowsTheStrictRecordRules) {
  // The required members without braces and without the two optional ones, so a row can put
  // members in front and close the object itself. Since `id` is already here, a row that adds
  // another `id` makes a repeated one.
  const std::string m_body =
      R"("id":"a","version":"1","name":"A","icon_url":"","tags":[],"description":"d",)"
      R"("role_instructions":"r","example_prompts":[])";
  // Objects are matched by name and arrays by position, in the order the writer uses: package
  // addresses first, prompts last. An array must have exactly ten elements, so nine fail even
  // though an object may omit its optional members.
  const ReadCase cases[] = {
      {"written text reads back", std::string(kMinimalText), minimal_expert()},
      {"missing options read as absent", "{" + m_body + "}", minimal_expert()},
      {"null options read as absent",
       R"({"model":null,"skill_package_urls":null,)" + m_body + "}", minimal_expert()},
      {"members in any order",
       R"({"example_prompts":[{"text":"t","id":"p"}],"model":"m","id":"a","version":"1","name":"A",)"
       R"("icon_url":"","tags":["x"],"description":"d","role_instructions":"r"})",
       with(minimal_expert(), [](Expert& e) {
         // The input prompt names its text before its id, yet the record holds "p" as the id, so
         // prompts are matched by name too.
         e.example_prompts = {{"p", "t"}};
         e.model = "m";
         e.tags = {"x"};
       })},
      {"unknown member is skipped", R"({"extra":5,"iconUrl":"i",)" + m_body + "}",
       minimal_expert()},
      {"blanks and empty strings are kept",
       R"({"id":" ","version":"","name":"A","icon_url":"","tags":[""],"description":"d",)"
       R"("role_instructions":"r","example_prompts":[]})",
       with(minimal_expert(), [](Expert& e) {
         e.id = " ";
         e.version = "";
         e.tags = {""};
       })},
      {"repeated member fails", R"({"id":"b",)" + m_body + "}", std::nullopt, "duplicate field `id`"},
      {"repeated unknown member fails too", R"({"extra":1,"extra":2,)" + m_body + "}", std::nullopt,
       "duplicate field `extra`"},
      {"repeated member inside a prompt fails",
       R"({"id":"a","version":"1","name":"A","icon_url":"","tags":[],"description":"d",)"
       R"("role_instructions":"r","example_prompts":[{"id":"p","text":"t","x":0,"x":0}]})",
       std::nullopt, "duplicate field `x`"},
      {"missing required member fails",
       R"({"id":"a","version":"1","icon_url":"","tags":[],"description":"d",)"
       R"("role_instructions":"r","example_prompts":[]})",
       std::nullopt, "missing field `name`"},
      {"wrong type fails",
       R"({"id":"a","version":"1","name":"A","icon_url":"","tags":"x","description":"d",)"
       R"("role_instructions":"r","example_prompts":[]})",
       std::nullopt, "invalid type"},
      {"number in a string member fails",
       R"({"id":5,"version":"1","name":"A","icon_url":"","tags":[],"description":"d",)"
       R"("role_instructions":"r","example_prompts":[]})",
       std::nullopt, "invalid type"},
      {"prompt missing text fails",
       R"({"id":"a","version":"1","name":"A","icon_url":"","tags":[],"description":"d",)"
       R"("role_instructions":"r","example_prompts":[{"id":"p"}]})",
       std::nullopt, "missing field `text`"},
      {"array element of the wrong type fails",
       R"([["u"],"a","1","A","","[]","d","r","m",[["p","t"]]])", std::nullopt, "invalid type"},
      {"array of ten elements", R"([["u"],"a","1","A","",[],"d","r","m",[["p","t"]]])",
       with(minimal_expert(), [](Expert& e) {
         // The prompt in this row is itself an array, ["p","t"], and is read by position as id and
         // then text.
         e.skill_package_urls = std::vector<std::string>{"u"};
         e.model = "m";
         e.example_prompts = {{"p", "t"}};
       })},
      {"array with null first element has no package addresses",
       R"([null,"a","1","A","",[],"d","r",null,[]])", minimal_expert()},
      {"array of nine elements (no prompts) fails", R"([null,"a","1","A","",[],"d","r",null])",
       std::nullopt, "invalid length 9"},
      {"array of eleven elements fails", R"([null,"a","1","A","",[],"d","r",null,[],5])",
       std::nullopt, "invalid length 11"},
      {"a string is no expert", R"("a")", std::nullopt, "invalid type"},
      {"null is no expert", "null", std::nullopt, "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.behaviour) + ": " + c.text);
    auto read = parse_expert(c.text);
    if (c.expected) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, *c.expected);
    } else {
      ASSERT_FALSE(read);
      // Looks for a part of the message, so the reader may add details around it. A failing row
      // must fill in `error`, because an empty string is found in every message.
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
  }
}

TEST(ExpertReader, ReadsCommandArgumentValues) {
  // Command arguments arrive already parsed: no document, so duplicates have collapsed.
  auto value = parse_json(R"({"model":null,"extra":{"deep":[1]},)" + std::string(kMinimalText).substr(1));
  // The text names `model` twice, once in front and once inside kMinimalText. parse_json must
  // accept this although parse_expert refuses repeated members.
  ASSERT_TRUE(value) << value.error();
  auto read = read_expert(*value);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(serialize_expert(*read), kMinimalText);  // the unknown member is gone when written
}

TEST(ExpertSnapshotReader, TriesFullExpertFirstThenBadge) {
  const std::string badge_text = R"({"id":"w","version":"2","name":"W","iconUrl":"i"})";
  struct Case {
    const char* behaviour;
    std::string text;
    enum { Full, Badge, Fails } outcome;
  };
  // The stray iconUrl row shows why the full form goes first: that object would also satisfy the
  // badge form, and reading it as a badge would lose the rest of the expert.
  const Case cases[] = {
      {"badge object reads as a badge", badge_text, Case::Badge},
      {"badge with snake-case icon key matches no form",
       R"({"id":"w","version":"2","name":"W","icon_url":"i"})", Case::Fails},
      {"full expert with a stray iconUrl stays full",
       R"({"iconUrl":"x",)" + std::string(kMinimalText).substr(1), Case::Full},
      {"incomplete expert with badge members reads as a badge",
       R"({"id":"w","version":"2","name":"W","iconUrl":"i","tags":[]})", Case::Badge},
      {"badge as a positional array", R"(["w","2","W","i"])", Case::Badge},
      {"a number matches no form", "5", Case::Fails},
      {"a repeated key matches no form",
       R"({"id":"w","id":"w","version":"2","name":"W","iconUrl":"i"})", Case::Fails},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    auto doc = StrictDocument::parse(c.text);
    // Parsing has to succeed even for the row with a repeated key. Refusing that key is the job of
    // the reader below.
    ASSERT_TRUE(doc) << doc.error();
    // The node points into `doc` and also carries its address, which lets the reader notice
    // repeated keys. The document must therefore outlive the read.
    auto snapshot = read_expert_snapshot(JsonNode(doc->root(), &*doc));
    // Each outcome has one fixed expectation: a Full row must describe minimal_expert() and a
    // Badge row must hold the values of badge_text.
    switch (c.outcome) {
      case Case::Full:
        ASSERT_TRUE(snapshot) << snapshot.error();
        EXPECT_TRUE(snapshot->is_full());
        EXPECT_EQ(*snapshot->full(), minimal_expert());
        break;
      case Case::Badge:
        ASSERT_TRUE(snapshot) << snapshot.error();
        ASSERT_FALSE(snapshot->is_full());
        EXPECT_EQ(serialize_expert_snapshot(*snapshot), badge_text);
        break;
      case Case::Fails:
        ASSERT_FALSE(snapshot);
        // Every failure gives this one message, whatever the cause, so a repeated key is not named
        // as it is by parse_expert.
        EXPECT_EQ(snapshot.error(), kSnapshotMatchesNoForm);
        break;
    }
  }
}

TEST(ExpertSnapshot, BadgeAndIdComeFromTheHeldForm) {
  const Expert full = full_expert();
  const ExpertSnapshot of_full(full);
  EXPECT_EQ(of_full.id(), "writer");
  EXPECT_EQ(snapshot_badge(of_full),
            (ExpertBadge{"writer", "2.0.1", "Writer", "https://x.test/w.png"}));
  const ExpertBadge badge{"b", "1", "B", "i"};
  const ExpertSnapshot of_badge(badge);
  EXPECT_EQ(of_badge.id(), "b");
  EXPECT_EQ(snapshot_badge(of_badge), badge);
  EXPECT_FALSE(of_full == ExpertSnapshot(badge_of_expert(full)));  // same datum, different form

  // Copies are independent values even though the full expert is shared.
  ExpertSnapshot copy = of_full;
  // Switches the copy from the full form to the badge form, which must leave the expert held by
  // of_full untouched.
  copy = ExpertSnapshot(badge);
  EXPECT_TRUE(of_full.is_full());
  EXPECT_EQ(*of_full.full(), full);
}

}  // namespace
}  // namespace dravnel::experts
