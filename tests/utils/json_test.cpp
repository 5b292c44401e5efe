/*
 * Checks the JSON layer from raw bytes to typed records and back to text. Texts go through a
 * parser that either takes a whole text or reads one value at a time, or into a strict document
 * that also remembers repeated members and their written order. Typed readers then turn parsed
 * values into integers, strings, lists and records, and their exact error texts are compared. The
 * last tests cover equality, compact writing and conversion between the name-ordered and
 * insertion-ordered forms. Most tests are tables of cases run by one loop, with the case name
 * printed on failure.
 */
#include "utils/json.h"
#include "utils/json_text.h"

#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace dravnel {
namespace {

// ---- Writing strings ------------------------------------------------------------------------------

// The string writer escapes exactly as the value writer does wherever in a long run of plain text
// the byte to escape stands (the writer passes over plain text several bytes at a time).
TEST(JsonStringWriter, EscapesLikeTheValueWriterAtEveryPlace) {
  // The NUL entry needs the count-and-character constructor, because a string built from the
  // literal "\0" alone would be empty. DEL and the non-ASCII entries are there to pass through
  // unchanged, as the writer tests further down expect.
  const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", "é", " "};
  for (const std::string& special : specials) {
    // The bound is inclusive: at 19 the special text is appended after the last plain character.
    // Places 0 to 19 lie on both sides of offsets 8 and 16, so a byte to escape is met in the
    // middle of a block, at its edges and in a short tail.
    for (std::size_t at = 0; at <= 19; ++at) {
      std::string text(19, 'a');
      text.insert(at, special);
      SCOPED_TRACE(text);
      std::string written;
      append_valid_utf8_json_string(written, text);
      // The two writers are compared with each other, not with a fixed text. The exact escapes are
      // pinned by the DumpCompact tests, so a change made to both writers alike shows up there and
      // not here.
      EXPECT_EQ(written, dump_compact(Json(text)));
    }
  }
}

// ---- Parsing -------------------------------------------------------------------------------------

std::string repeat(std::string_view part, std::size_t times) {
  // Zero repetitions give an empty string.
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// Depth 2 gives `[[]]`. The text is always balanced, so a refusal can come from the depth and not
// from a missing bracket.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

struct ParseCase {
  const char* name;
  std::string text;
  std::string error;  // empty: parses; else a part of the error text
};

// An expected error is matched as a part of the message, so a case may pin the wording, the
// position or both.
TEST(ParseJson, AcceptsAndRefusesTexts) {
  // The default limit admits 128 levels, and arrays and objects share the count: 64 brackets plus
  // 65 braces make 129 and fail before the missing ends matter. Columns count from 1, so in
  // `{"a":1} {}` the object takes columns 1 to 7, the blank 8, and the trailing brace is at 9. An
  // overflowing number is reported at its last character, column 5 for `1e400`. The NUL case
  // passes its length, since the string would otherwise end at the NUL.
  const ParseCase cases[] = {
      {"depth_at_limit", nested_arrays(128), ""},
      {"depth_one_past_limit", nested_arrays(129), "recursion limit exceeded"},
      {"objects_count_as_depth", std::string(64, '[') + repeat("{\"a\":", 65), "recursion limit"},
      {"surrounding_white_space", " \t\r\n{\"a\":1}\n \n", ""},
      {"trailing_value", "{\"a\":1} {}", "trailing characters at line 1 column 9"},
      {"trailing_garbage_after_number", "12x", "trailing characters"},
      {"empty_text", "", "EOF while parsing a value at line 1 column 0"},
      {"only_white_space", "  \n ", "EOF while parsing a value"},
      {"unfinished_object", "{\"a\":[1,", "EOF while parsing a list"},
      {"unfinished_string", "[\"ab", "EOF while parsing a string"},
      {"overlong_utf8", "\"\xC0\xAF\"", "ill-formed UTF-8"},
      {"encoded_surrogate", "\"\xED\xA0\x80\"", "ill-formed UTF-8"},
      {"beyond_u10ffff", "\"\xF4\x90\x80\x80\"", "ill-formed UTF-8"},
      {"lone_surrogate_escape", "\"\\ud800\"", "surrogate"},
      {"paired_surrogate_escape", "\"\\ud83d\\ude00\"", ""},
      {"raw_control_character", "\"a\x01\"", "control character"},
      {"comment", "// x\n{}", "invalid literal"},
      {"error_names_second_line", "{\n  \"a\": tru }", "at line 2"},
      {"byte_order_mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"number_overflow", "1e400", "number out of range at line 1 column 5"},
      {"nul_byte_between_elements", std::string("[1,\0]", 5), "unexpected NUL byte at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    if (c.error.empty()) {
      // The text after << is evaluated just when the check fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
    } else {
      // ASSERT leaves the test here, because the next line reads error(), which needs a failed
      // result.
      ASSERT_FALSE(parsed.has_value()) << c.name;
      EXPECT_NE(parsed.error().find(c.error), std::string::npos) << c.name << ": " << parsed.error();
    }
  }
}

TEST(ParseJson, ErrorTextsQuoteNoInputAndStayShort) {
  // The number has 5001 digits, far beyond the range of a double, so it fails even when it stands
  // alone. Its long run of sevens makes quoted input easy to find: four in a row in a message can
  // only have come from the text.
  const std::string digits = "1" + std::string(5000, '7');
  // The digits stand alone, in a list, behind a minus sign, in an exponent, in a string ended by a
  // raw control character and before a stray letter, so several different error paths have the
  // long input at hand.
  const std::string texts[] = {digits, "[" + digits + "]", "{\"a\":-" + digits + "}",
                               "1e" + digits, "\"" + digits + "\x01\"", "[" + digits + "x]"};
  for (const auto& text : texts) {
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed.has_value()) << text.substr(0, 20);
    EXPECT_LT(parsed.error().size(), 200u) << parsed.error().substr(0, 200);
    EXPECT_EQ(parsed.error().find("7777"), std::string::npos) << parsed.error().substr(0, 200);
  }
}

// Both the column in an error and the returned end count from the start of the text, not from the
// offset where reading began.
TEST(ParseJsonPrefix, ErrorPositionsCountFromTheStartOfTheText) {
  // Offset 4 is the second opening bracket. The faulty closing bracket is the eighth character of
  // the text; counted from the offset it would be column 4.
  auto second = parse_json_prefix("[1] [2,]", kDefaultJsonDepthLimit, 4);
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().message.find("at line 1 column 8"), std::string::npos)
      << second.error().message;
  // Offset 3 is the blank between the lists, so leading white space is accepted. The end is 7, the
  // length of the text, while a count from the offset would give 4.
  auto next = parse_json_prefix("[1] [2]", kDefaultJsonDepthLimit, 3);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->end, 7u);
}

// The limit counts open containers: `[[1]]` needs 2 and `[[[1]]]` needs 3. With a limit of 0 a
// bare number still parses, but even an empty list is refused.
TEST(ParseJson, DepthLimitIsAParameter) {
  EXPECT_TRUE(parse_json("[[1]]", 2).has_value());
  EXPECT_FALSE(parse_json("[[[1]]]", 2).has_value());
  EXPECT_TRUE(parse_json("7", 0).has_value());
  EXPECT_FALSE(parse_json("[]", 0).has_value());
}

// An integer is kept exactly while it fits 64 bits: 18446744073709551615 is the largest unsigned
// value, and one more becomes a float. `1.0` stays a float although it has no fraction, and the
// later of two members named `a` wins.
TEST(ParseJson, KeepsNumberKindsAndLastRepeatedMember) {
  auto v = parse_json(
      R"({"u":18446744073709551615,"s":-9223372036854775808,"big":18446744073709551616,)"
      R"("f":1.0,"a":1,"a":2})");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_TRUE((*v)["u"].is_number_unsigned());
  EXPECT_EQ((*v)["u"].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ((*v)["s"].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE((*v)["big"].is_number_float());
  EXPECT_TRUE((*v)["f"].is_number_float());
  EXPECT_EQ((*v)["a"], 2);
}

// With both flags false the text must be used up by the listed values. At most one flag can be
// true, because reading stops at the first failure.
struct PrefixCase {
  const char* name;
  std::string text;
  std::vector<std::string> values;  // compact text of each value read in turn
  bool ends_unfinished;             // the last read fails with end_of_input
  bool ends_with_error;             // the last read fails otherwise
};

TEST(ParseJsonPrefix, ReadsValuesOneAfterAnother) {
  // A cut text is one that more input could complete, such as a lone minus or the first two bytes
  // of a three-byte character. `1e400` also stands at the end of its text but counts as broken,
  // since further digits would only raise the exponent. A number that ends with the text is
  // accepted as complete.
  const PrefixCase cases[] = {
      {"two_objects_on_a_line", "{\"a\":1} {\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}, false, false},
      {"objects_back_to_back", "{}[1]", {"{}", "[1]"}, false, false},
      {"numbers_separated_by_blank", "12 3", {"12", "3"}, false, false},
      {"number_at_the_very_end", "7", {"7"}, false, false},
      {"number_then_list", "1[2]", {"1", "[2]"}, false, false},
      {"literals", "true null", {"true", "null"}, false, false},
      {"cut_inside_object", "{\"a\":1}\n{\"b\":", {"{\"a\":1}"}, true, false},
      {"cut_inside_string", "{\"a\":\"xy", {}, true, false},
      {"cut_inside_character", "[\"\xE4\xB8", {}, true, false},
      {"cut_after_minus", "[-", {}, true, false},
      {"broken_not_cut", "{\"a\":1} [1,}", {"{\"a\":1}"}, false, true},
      {"overflowing_number_at_the_end", "1 1e400", {"1"}, false, true},
      {"nul_byte_between_values", std::string("{} \0 {}", 7), {"{}"}, false, true},
      {"byte_order_mark_first", "\xEF\xBB\xBF{}", {}, false, true},
  };
  for (const auto& c : cases) {
    // A view of the case text that shrinks from the front; the text lives in the table, so the
    // view stays valid through the loop.
    std::string_view rest = c.text;
    std::vector<std::string> got;
    bool unfinished = false;
    bool broken = false;
    // The loop must stop when nothing but white space is left. Otherwise the line break after
    // `{"b":2}` would start another read with no value to find.
    while (rest.find_first_not_of(" \t\r\n") != std::string_view::npos) {
      auto prefix = parse_json_prefix(rest);
      if (!prefix) {
        (prefix.error().end_of_input ? unfinished : broken) = true;
        break;
      }
      // No offset is passed, so the end is relative to the current rest and can be cut off
      // directly. For `{}[1]` the first read ends at 2, leaving `[1]` for the next one.
      got.push_back(dump_compact(prefix->value));
      rest.remove_prefix(prefix->end);
    }
    EXPECT_EQ(got, c.values) << c.name;
    EXPECT_EQ(unfinished, c.ends_unfinished) << c.name;
    EXPECT_EQ(broken, c.ends_with_error) << c.name;
  }
}

TEST(StrictDocument, RemembersRepeatedMembersAndOrderOfNestedObjects) {
  // Many elements, so the array reallocates after the first object was built.
  std::string text = R"([{"b":1,"a":2,"b":3})";
  // With the first object this makes 101 elements, so index 100 used below is the last one added.
  for (int i = 0; i < 100; ++i) text += R"(,{"z":1,"y":2})";
  text += "]";
  auto doc = StrictDocument::parse(text);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  const Json& first = doc->root()[0];
  // Although the value is reduced to one member `b` holding the last value, 3, the document still
  // knows that the name was repeated.
  EXPECT_EQ(doc->duplicate_key(first), "b");
  EXPECT_EQ(first["b"], 3);
  std::vector<std::string> order;
  // The order has one entry for each time a member was written, so a repeated name appears twice:
  // b, a, b.
  for (const auto* m : doc->member_order(first)) order.push_back(m->first);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(doc->duplicate_key(doc->root()[100]), std::nullopt);
  // In name order `y` would come first; `z` in front shows that the written order was kept.
  EXPECT_EQ(doc->member_order(doc->root()[100]).front()->first, "z");

  // Moving the document keeps what it knows.
  StrictDocument moved = std::move(*doc);
  // The object is fetched again through the new owner, and neither `doc` nor the earlier reference
  // `first` is used after the move.
  EXPECT_EQ(moved.duplicate_key(moved.root()[0]), "b");
}

TEST(StrictDocument, InnerObjectsBetweenMembersKeepEachObjectsOwnOrder) {
  // Objects open and close between the members of their parents here: `x` ends inside `z`, which
  // ends before `c`, `a` and `z2` of the root follow. What is recorded for an inner object must
  // not leak into the object around it.
  auto doc = StrictDocument::parse(
      R"({"z":{"y":1,"x":{"k":1,"j":2,"k":3}},"c":[{"q":1,"p":2},{}],"a":3,"z2":{"only":1}})");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // An empty result does not mean an empty object: it is also what an object with a single member
  // gives, as `z2` shows.
  auto names = [&](const Json& object) {
    std::vector<std::string> out;
    for (const auto* m : doc->member_order(object)) out.push_back(m->first);
    return out;
  };
  const Json& root = doc->root();
  using Names = std::vector<std::string>;
  EXPECT_EQ(names(root), (Names{"z", "c", "a", "z2"}));
  EXPECT_EQ(names(root["z"]), (Names{"y", "x"}));
  EXPECT_EQ(names(root["z"]["x"]), (Names{"k", "j", "k"}));
  EXPECT_EQ(names(root["c"][0]), (Names{"q", "p"}));
  EXPECT_TRUE(names(root["z2"]).empty());  // one member: map order is document order
  EXPECT_EQ(doc->duplicate_key(root["z"]["x"]), "k");
  // The repeat of `k` belongs to the innermost object alone; neither the object holding it nor the
  // root reports it.
  EXPECT_EQ(doc->duplicate_key(root["z"]), std::nullopt);
  EXPECT_EQ(doc->duplicate_key(root), std::nullopt);
}

// ---- Typed reading -------------------------------------------------------------------------------

template <class T>
std::function<std::string(const Json&)> reader() {
  // The lambda hides the type T, so readers of different types share one signature and fit in one
  // table. The result is the value written back as compact JSON, or the error text if reading
  // failed.
  return [](const Json& value) -> std::string {
    T out{};
    auto st = read_json(JsonNode(value), out);
    if (!st) return st.error();
    // The choice is made at compile time, so `*out` is compiled for optional types alone. An empty
    // optional is written as null.
    if constexpr (json_detail::is_optional<T>::value) {
      return out ? dump_compact(Json(*out)) : "null";
    } else {
      return dump_compact(Json(out));
    }
  };
}

struct ReadCase {
  const char* name;
  const char* json;
  std::function<std::string(const Json&)> read;
  std::string expected;  // the value written back, or the error
};

TEST(ReadJson, IntegerWidthsFloatsAndTypes) {
  // An integer outside the target's range is an invalid value, while a number written with a
  // fraction or exponent is an invalid type, even if it is whole: `1e3` is a float and is shown as
  // `1000.0`. 9223372036854775808 parses as unsigned but is one past the largest i64. The other
  // way round is allowed: the integer 3 reads as the double 3.0. List errors add the index from 0,
  // so the third element is `[2]`.
  const ReadCase cases[] = {
      {"u32_max", "4294967295", reader<std::uint32_t>(), "4294967295"},
      {"u32_overflow", "4294967296", reader<std::uint32_t>(),
       "invalid value: integer `4294967296`, expected u32"},
      {"u64_max", "18446744073709551615", reader<std::uint64_t>(), "18446744073709551615"},
      {"u64_negative", "-1", reader<std::uint64_t>(), "invalid value: integer `-1`, expected u64"},
      {"u64_fraction", "1.5", reader<std::uint64_t>(),
       "invalid type: floating point `1.5`, expected u64"},
      {"u64_exponent", "1e3", reader<std::uint64_t>(),
       "invalid type: floating point `1000.0`, expected u64"},
      {"u64_integral_float", "2.0", reader<std::uint64_t>(),
       "invalid type: floating point `2.0`, expected u64"},
      {"u8_overflow", "256", reader<std::uint8_t>(), "invalid value: integer `256`, expected u8"},
      {"i8_underflow", "-129", reader<std::int8_t>(), "invalid value: integer `-129`, expected i8"},
      {"i64_min", "-9223372036854775808", reader<std::int64_t>(), "-9223372036854775808"},
      {"i64_overflow", "9223372036854775808", reader<std::int64_t>(),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"i32_from_string", "\"5\"", reader<std::int32_t>(), "invalid type: string \"5\", expected i32"},
      {"double_from_integer", "3", reader<double>(), "3.0"},
      {"double_from_bool", "true", reader<double>(), "invalid type: boolean `true`, expected f64"},
      {"bool_from_string", "\"true\"", reader<bool>(), "invalid type: string \"true\", expected a boolean"},
      {"string_from_null", "null", reader<std::string>(), "invalid type: null, expected a string"},
      {"string_from_array", "[]", reader<std::string>(), "invalid type: sequence, expected a string"},
      {"string_from_object", "{}", reader<std::string>(), "invalid type: map, expected a string"},
      {"optional_null", "null", reader<std::optional<std::uint32_t>>(), "null"},
      {"optional_wrong_type", "\"x\"", reader<std::optional<std::uint32_t>>(),
       "invalid type: string \"x\", expected u32"},
      {"vector_element_names_index", "[1,2,-3]", reader<std::vector<std::uint64_t>>(),
       "invalid value: integer `-3`, expected u64 at `[2]`"},
      {"vector_from_object", "{}", reader<std::vector<std::string>>(),
       "invalid type: map, expected a sequence"},
      {"json_takes_anything", "{\"b\":[1.5,null]}", reader<Json>(), "{\"b\":[1.5,null]}"},
  };
  for (const auto& c : cases) {
    auto value = parse_json(c.json);
    ASSERT_TRUE(value.has_value()) << c.name;
    EXPECT_EQ(c.read(*value), c.expected) << c.name;
  }
}

// A record shaped like the stored ones: optional members first and last, a free JSON member, a
// nested record list read by its own reader, and a list that defaults to empty.
struct Prompt {
  std::string id;
  std::string text;
};

struct Sample {
  // Empty both when the member is left out and when it is null; an empty list in the text would
  // still be a present value.
  std::optional<std::vector<std::string>> urls;
  std::string id;
  std::uint32_t count = 0;
  // Null is a valid value here, but the member itself must be present: leaving it out gives
  // "missing field `display`".
  Json display;
  std::vector<Prompt> prompts;
  // Not an optional type, so it is listed with optional_field below; a missing or null member
  // leaves the list empty.
  std::vector<std::string> tags;
  std::optional<std::string> model;
};

Result<Prompt> read_prompt(JsonNode node) {
  Prompt p;
  // The fields are filled in place, so the record must exist before the call and is returned only
  // after the read succeeded. The order of the list also gives the array form: `["p","t"]` sets
  // the id to p and the text to t.
  TRY(read_record(node, "Prompt", {field("id", p.id), field("text", p.text)}));
  return p;
}

Result<Sample> read_sample(JsonNode node) {
  Sample s;
  // The order of this list is part of the behaviour: it sets the positions in the array form and
  // decides which missing member is named first. Prompts get their own reader, whose errors come
  // back with the path put before them, as in `prompts[1].text`.
  TRY(read_record(node, "Sample",
                  {field("urls", s.urls), field("id", s.id), field("count", s.count),
                   field("display", s.display), field("prompts", s.prompts, read_prompt),
                   optional_field("tags", s.tags), field("model", s.model)}));
  return s;
}

// Shows every member of the record in a fixed order, so one string comparison checks the whole
// result, including members that should have kept their defaults.
std::string describe(const Sample& s) {
  std::string out = fmt::format("urls={} id={} count={} display={} prompts=",
                                s.urls ? dump_compact(Json(*s.urls)) : "absent", s.id, s.count,
                                dump_compact(s.display));
  for (const auto& p : s.prompts) out += p.id + ":" + p.text + ";";
  return out + fmt::format(" tags={} model={}", dump_compact(Json(s.tags)), s.model.value_or("absent"));
}

struct RecordCase {
  const char* name;
  const char* json;
  std::string expected;  // describe() of the record, or the error text
};

std::string read_strict(const char* text) {
  auto doc = StrictDocument::parse(text);
  if (!doc) return "parse: " + doc.error();
  // The node gets the document along with the value. That is what lets the reader see repeated
  // members and the written order; the bare value has already lost both. The document stays alive
  // until the result has been turned into a string.
  auto s = read_sample(JsonNode(doc->root(), &*doc));
  return s ? describe(*s) : s.error();
}

TEST(ReadRecord, ObjectAndArrayForms) {
  // Shared by several cases: null optionals, unknown members and a short array must all give the
  // same record as the plain minimal object.
  const std::string minimal = "urls=absent id=e count=1 display=null prompts= tags=[] model=absent";
  // Object members are checked as they are met, and missing ones are named after that:
  // `{"id":5,"count":"x"}` reports the id although other members are absent. Array elements are
  // matched by position. The first five are needed and the last two may be left out, so 5 to 7
  // elements pass, 4 is too short and 8 too long. A missing nested member is reported at the
  // record that lacks it, `prompts[0]`.
  const RecordCase cases[] = {
      {"minimal_object", R"({"id":"e","count":1,"display":null,"prompts":[]})", minimal},
      {"null_optionals_are_absent",
       R"({"urls":null,"id":"e","count":1,"display":null,"prompts":[],"tags":null,"model":null})",
       minimal},
      {"unknown_member_skipped", R"({"extra":5,"id":"e","count":1,"display":null,"prompts":[]})",
       minimal},
      {"repeated_unknown_member_skipped",
       R"({"extra":5,"extra":[],"id":"e","count":1,"display":null,"prompts":[]})", minimal},
      {"full_object",
       R"({"urls":["u"],"id":"e","count":2,"display":{"k":1},"prompts":[{"id":"p","text":"t"}],"tags":["x"],"model":"m"})",
       R"(urls=["u"] id=e count=2 display={"k":1} prompts=p:t; tags=["x"] model=m)"},
      {"repeated_member_fails",
       R"({"id":"e","count":1,"id":"f","display":null,"prompts":[]})", "duplicate field `id`"},
      {"repeated_member_in_nested_record",
       R"({"id":"e","count":1,"display":null,"prompts":[{"id":"p","text":"a","text":"b"}]})",
       "duplicate field `text` at `prompts[0]`"},
      {"wrong_type_names_member", R"({"id":5,"count":1,"display":null,"prompts":[]})",
       "invalid type: integer `5`, expected a string at `id`"},
      {"wrong_type_met_in_document_order", R"({"id":5,"count":"x"})",
       "invalid type: integer `5`, expected a string at `id`"},
      {"null_required_member_is_wrong_type", R"({"id":null,"count":1,"display":null,"prompts":[]})",
       "invalid type: null, expected a string at `id`"},
      {"integer_width_checked", R"({"id":"e","count":4294967296,"display":null,"prompts":[]})",
       "invalid value: integer `4294967296`, expected u32 at `count`"},
      {"first_missing_in_declaration_order", R"({"display":null,"prompts":[]})",
       "missing field `id`"},
      {"null_allowed_member_still_required", R"({"id":"e","count":1,"prompts":[]})",
       "missing field `display`"},
      {"nested_error_names_path",
       R"({"id":"e","count":1,"display":null,"prompts":[{"id":"p","text":"t"},{"id":"q","text":7}]})",
       "invalid type: integer `7`, expected a string at `prompts[1].text`"},
      {"nested_missing_names_record",
       R"({"id":"e","count":1,"display":null,"prompts":[{"id":"p"}]})",
       "missing field `text` at `prompts[0]`"},
      {"array_form_full", R"([["u"],"e",2,null,[["p","t"]],["x"],"m"])",
       R"(urls=["u"] id=e count=2 display=null prompts=p:t; tags=["x"] model=m)"},
      {"array_form_first_element_null", R"([null,"e",1,null,[]])", minimal},
      {"array_form_missing_trailing_optionals", R"([["u"],"e",1,null,[]])",
       "urls=[\"u\"] id=e count=1 display=null prompts= tags=[] model=absent"},
      {"array_form_too_short", R"([null,"e",1,null])",
       "invalid length 4, expected Sample with 7 elements"},
      {"array_form_too_long", R"([null,"e",1,null,[],[],null,0])",
       "invalid length 8, expected Sample with 7 elements"},
      {"array_form_wrong_type", R"([null,"e","1",null,[]])",
       "invalid type: string \"1\", expected u32 at `count`"},
      {"neither_object_nor_array", R"("e")", "invalid type: string \"e\", expected Sample"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_strict(c.json), c.expected) << c.name;
}

TEST(ReadRecord, FreeValuesReadInNameOrderWithRepeatsCollapsed) {
  // Command arguments arrive as parsed values: a repeated member was already reduced to its last
  // value, and members are met in name order.
  auto value = parse_json(R"({"id":"a","id":"b","count":"x","display":1,"prompts":[]})");
  ASSERT_TRUE(value.has_value());
  // No document is passed, so the repeated `id` cannot be reported. In name order `count` comes
  // before `id` and `display`, and its wrong type is the error returned.
  auto s = read_sample(JsonNode(*value));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "invalid type: string \"x\", expected u32 at `count`");
  (*value)["count"] = 3;
  // The same value is read again after the bad member was replaced, now giving `b`, the last of
  // the two ids.
  s = read_sample(JsonNode(*value));
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->id, "b");
}

TEST(ReadRecord, OptionsForMessagesSecretsAndForeignKeys) {
  struct Pair {
    std::string name;
    std::int64_t n = 0;
  };
  using Place = RecordOptions::Place;
  using Repeats = RecordOptions::Repeats;
  struct Case {
    const char* behaviour;
    const char* json;
    // Given in the order place, repeats, objects only. The cases with empty braces show the
    // defaults: the place after the message, repeats reported when met, and arrays accepted.
    RecordOptions options;
    std::string expected;  // "ok" or the error text
    // Repeated members fail with the generic code, so those cases leave it out. For cases that
    // expect "ok" it is not compared.
    ErrorCode code = ErrorCode::Generic;
  };
  // Place::Before also replaces the value by its kind, so SECRET must not appear in the expected
  // text. The cases on repeats put a wrong type for `n` before a repeated `name`: when met, the
  // type error comes first; with ListedFirst the repeat does. ListedFirst ignores repeats of
  // members the record does not list, and AnyFirst fails on them too.
  const Case cases[] = {
      {"secrets: the kind alone, the member in front", R"({"name":"SECRET","n":"SECRET"})",
       {Place::Before}, "invalid type for `n`: string, expected i64", ErrorCode::JsonInvalidType},
      {"secrets: a value out of range is not shown", R"({"name":"a","n":9223372036854775808})",
       {Place::Before}, "invalid value for `n`: integer out of range, expected i64",
       ErrorCode::JsonInvalidValue},
      {"secrets: a wrong record is named by kind", R"("SECRET")", {Place::Before},
       "invalid type: string, expected Pair", ErrorCode::JsonInvalidType},
      {"messages: no place", R"({"name":5,"n":1})", {Place::None},
       "invalid type: integer `5`, expected a string", ErrorCode::JsonInvalidType},
      {"when met: the first fault in document order", R"({"n":"x","name":"a","name":"b"})", {},
       "invalid type: string \"x\", expected i64 at `n`", ErrorCode::JsonInvalidType},
      {"listed first: a repeat before any value", R"({"n":"x","name":"a","name":"b"})",
       {Place::After, Repeats::ListedFirst}, "duplicate field `name`"},
      {"listed first: foreign repeats skipped", R"({"x":1,"x":2,"name":"a","n":1})",
       {Place::After, Repeats::ListedFirst}, "ok"},
      {"any first: foreign repeats fail", R"({"x":1,"x":2,"name":"a","n":1})",
       {Place::After, Repeats::AnyFirst}, "duplicate field `x`"},
      {"objects only", R"(["a",1])", {Place::After, Repeats::WhenMet, true},
       "invalid type: sequence, expected Pair", ErrorCode::JsonInvalidType},
      {"arrays otherwise", R"(["a",1])", {}, "ok"},
  };
  for (const auto& c : cases) {
    auto doc = StrictDocument::parse(c.json);
    ASSERT_TRUE(doc) << c.behaviour;
    Pair p;
    auto read = read_record(JsonNode(doc->root(), &*doc), "Pair",
                            {field("name", p.name), field("n", p.n)}, c.options);
    // Both branches are made std::string so that the conditional has one type; the error is a type
    // of its own that also carries a code.
    EXPECT_EQ(read ? std::string("ok") : std::string(read.error()), c.expected) << c.behaviour;
    if (!read) {
      EXPECT_EQ(read.error().code(), c.code) << c.behaviour;
    }
  }
  // One member read as an array: the length error counts in the singular.
  auto doc = StrictDocument::parse(R"(["a","b"])");
  // Two elements for a record of one member: the message must say "1 element", where the longer
  // record above says "7 elements".
  std::string only;
  auto read = read_record(JsonNode(doc->root(), &*doc), "One", {field("only", only)});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "invalid length 2, expected One with 1 element");
}

// ---- Equality, writing, conversions ----------------------------------------------------------------

struct EqualCase {
  const char* name;
  Json a;
  Json b;
  bool equal;
};

TEST(JsonEqual, KeepsIntegersAndFloatsApart) {
  // Signed and unsigned integers compare by value, so 1 equals 1 in either form. The -1 case
  // guards against a plain conversion: cast to 64-bit unsigned, -1 becomes the largest value and
  // would look equal to it. The rule that 1 differs from 1.0 also holds inside lists and objects.
  const EqualCase cases[] = {
      {"integer_vs_float", Json(1), Json(1.0), false},
      {"signed_vs_unsigned_same_value", Json(std::int64_t{1}), Json(std::uint64_t{1}), true},
      {"minus_one_vs_max_unsigned", Json(std::int64_t{-1}), Json(UINT64_MAX), false},
      {"float_vs_float", Json(1.5), Json(1.5), true},
      {"nested_integer_vs_float", Json::parse(R"({"a":[1]})"), Json::parse(R"({"a":[1.0]})"), false},
      {"objects_any_member_order", Json::parse(R"({"a":1,"b":[true]})"), Json::parse(R"({"b":[true],"a":1})"), true},
      {"objects_different_member", Json::parse(R"({"a":1})"), Json::parse(R"({"b":1})"), false},
      {"arrays_order_matters", Json::parse("[1,2]"), Json::parse("[2,1]"), false},
      {"null_vs_null", Json(), Json(), true},
      {"string_vs_string", Json("x"), Json("x"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(json_equal(c.a, c.b), c.equal) << c.name;
}

struct DumpCase {
  const char* name;
  std::string input;
  std::string written;  // between the quotes
};

TEST(DumpCompact, EscapesExactlyTheControlCharactersQuoteAndBackslash) {
  const DumpCase cases[] = {
      {"line_break", "a\nb", "a\\nb"},
      {"tab", "a\tb", "a\\tb"},
      {"quote", "a\"b", "a\\\"b"},
      {"backslash", "a\\b", "a\\\\b"},
      {"short_escapes", "\b\f\r", "\\b\\f\\r"},
      {"other_control_lower_hex", std::string("\x01\x1f", 2), "\\u0001\\u001f"},
      {"nul", std::string("\0", 1), "\\u0000"},
      {"slash_unchanged", "a/b", "a/b"},
      {"del_unchanged", "\x7f", "\x7f"},
      {"non_ascii_unchanged", "é漢😀", "é漢😀"},
      {"invalid_utf8_replaced", "a\xff", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump_compact(Json(c.input)), "\"" + c.written + "\"") << c.name;
    // The insertion-ordered type must give the same text as the generic one, so both are checked
    // against the same expectation.
    EXPECT_EQ(dump_compact(OrderedJson(c.input)), "\"" + c.written + "\"") << c.name;
  }
}

TEST(DumpCompact, NoWhiteSpaceAndMemberOrderOfEachForm) {
  // The members are added as z, a, m, which is neither name order nor its reverse, so the two
  // expected texts below differ: this form keeps the insertion order and the generic form sorts to
  // a, m, z.
  OrderedJson record;
  record["z"] = nullptr;
  record["a"] = OrderedJson::array({1, 2.5, true});
  record["m"] = OrderedJson::object();
  EXPECT_EQ(dump_compact(record), R"({"z":null,"a":[1,2.5,true],"m":{}})");
  EXPECT_EQ(dump_compact(to_generic(record)), R"({"a":[1,2.5,true],"m":{},"z":null})");
}

TEST(JsonConversions, KeepNumberKindsBothWays) {
  auto generic = parse_json(R"({"b":{"f":1.0,"i":-1,"u":18446744073709551615},"a":[2.0,3]})");
  ASSERT_TRUE(generic.has_value());
  // The generic value is already in name order, so `a` comes before `b` in the converted text too;
  // the order of the parsed text is not brought back.
  OrderedJson ordered = to_ordered(*generic);
  EXPECT_EQ(dump_compact(ordered), R"({"a":[2.0,3],"b":{"f":1.0,"i":-1,"u":18446744073709551615}})");
  // These look at the stored kind of number, which must survive the conversion and not just print
  // alike.
  EXPECT_TRUE(ordered["b"]["f"].is_number_float());
  EXPECT_TRUE(ordered["b"]["u"].is_number_unsigned());
  // json_equal tells 1.0 from 1, so a float turned into an integer on the way there and back would
  // fail here.
  EXPECT_TRUE(json_equal(to_generic(ordered), *generic));
}

}  // namespace
}  // namespace dravnel
