// The fast reader beside the byte-at-a-time reader: every text of one corpus, valid and broken,
// must give the same value (number kinds included), the same repeated members and member order,
// and the same error text with its position.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "utils/json.h"
#include "utils/json_simd.h"

namespace dravnel {
namespace {

// The value with the kind of every number and the bits of every float, so that 1, 1u and 1.0
// and -0.0 and 0.0 all read differently.
std::string exact(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      std::string out = "{";
      for (const auto& [name, member] : v.items()) out += Json(name).dump() + ":" + exact(member) + ",";
      return out + "}";
    }
    case Json::value_t::array: {
      std::string out = "[";
      for (const auto& element : v) out += exact(element) + ",";
      return out + "]";
    }
    case Json::value_t::number_integer: return fmt::format("i{}", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("u{}", v.get<std::uint64_t>());
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      std::uint64_t bits = 0;
      std::memcpy(&bits, &d, sizeof d);
      return fmt::format("f{:x}", bits);
    }
    default: return v.dump();
  }
}

std::string outcome(const Result<Json>& r) { return r ? exact(*r) : "error: " + r.error(); }

// Every object of a strict document with its first repeated name and its member order.
void describe_strict(const StrictDocument& doc, const Json& v, std::string& out) {
  if (v.is_object()) {
    out += "{dup=" + doc.duplicate_key(v).value_or("-") + " order=";
    for (const auto* m : doc.member_order(v)) out += m->first + "=" + exact(m->second) + ";";
    out += "}";
    for (const auto& [name, member] : v.items()) describe_strict(doc, member, out);
  } else if (v.is_array()) {
    for (const auto& element : v) describe_strict(doc, element, out);
  }
}

std::string strict_outcome(std::string_view text, std::size_t depth) {
  auto doc = StrictDocument::parse(text, depth);
  if (!doc) return "error: " + doc.error();
  std::string out = exact(doc->root());
  describe_strict(*doc, doc->root(), out);
  return out;
}

// Values read one after another, as the line readers do.
std::string prefix_outcome(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  while (text.find_first_not_of(" \t\r\n", from) != std::string_view::npos) {
    from = text.find_first_not_of(" \t\r\n", from);
    auto prefix = parse_json_prefix(text, kDefaultJsonDepthLimit, from);
    if (!prefix) {
      return out + fmt::format("error({}): {}", prefix.error().end_of_input, prefix.error().message);
    }
    out += fmt::format("{}@{} ", exact(prefix->value), prefix->end);
    from = prefix->end;
  }
  return out;
}

void expect_same_reading(std::string_view text, std::size_t depth = kDefaultJsonDepthLimit) {
  const std::string fast_plain = outcome(parse_json(text, depth));
  const std::string fast_strict = strict_outcome(text, depth);
  const std::string fast_prefix = prefix_outcome(text);
  json_detail::ByteReaderOnly byte_reader;
  const auto shown = [&] {
    std::string printable;
    for (const unsigned char c : text.substr(0, 120)) {
      printable += c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c)) : fmt::format("\\x{:02x}", c);
    }
    return fmt::format("text {} (depth {})", printable, depth);
  };
  EXPECT_EQ(fast_plain, outcome(parse_json(text, depth))) << shown();
  EXPECT_EQ(fast_strict, strict_outcome(text, depth)) << shown();
  EXPECT_EQ(fast_prefix, prefix_outcome(text)) << shown();
}

std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += open;
  out += "1";
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

// Valid and broken texts, each chosen for a rule where two readers could part ways.
std::vector<std::string> corpus() {
  std::vector<std::string> texts = {
      // numbers: kinds, limits, forms
      "0", "-0", "-0.0", "0.0", "1", "-1", "1.0", "1e2", "1E-2", "-1.5e+3", "0.1", "1e-400",
      "1e400", "-1e400", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
      "-9223372036854775809", "18446744073709551615", "18446744073709551616",
      "123456789012345678901234567890", "-123456789012345678901234567890", "01", "-", "1.",
      ".5", "1e", "+1", "0x10", "NaN", "Infinity", "2.2250738585072011e-308",
      "1.7976931348623157e308", "4.9e-324", "[1,-0,0.5e1]",
      R"({"id":"turn-0","n":0})", R"({"t":"a, -0","n":0})", R"(["x-0",-0])", R"({"a":-0})",
      "[\n-0\n]", "[0,-0e1,-00]",
      // strings: escapes, surrogates, UTF-8, control characters
      R"("")", R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u0000")", R"("\u00e9\u4e2d")",
      R"("\ud83d\ude00")", R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", R"("\ud800x")",
      R"({"\udc00":1})", R"({"a\udc00b":[1]})",
      // an escaped backslash before a 'u' is no escape of a character
      R"("\\u")", R"("\\udc00")", R"({"\\udc00":"\\u"})", R"(["\\\udc00"])",
      R"("\uDBFF\uDFFF")", R"("\u12")", R"("\x41")", R"("\')", "\"\xE4\xB8\xAD\xE6\x96\x87\"",
      "\"\xF0\x9F\x98\x80\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
      "\"\xE4\xB8\"", "\"\x80\"", "\"a\x01\"", "\"a\x1f\"", "\"tab\there\"", "\"a\x7f\"",
      std::string("\"a\0b\"", 5), "'single'",
      // literals and structure
      "true", "false", "null", "tru", "nul", "True", "[]", "{}", "[1,]", "[,1]", "{\"a\":1,}",
      "{\"a\"1}", "{a:1}", "{\"a\":1 \"b\":2}", "[1 2]", "{\"a\":}", "{\"a\"}", "[", "{", "]",
      "}", "[[]", "{\"a\":[}", "\"abc", " \t\r\n{\"a\":1}\n \n", "\f{}", "{}\f", "\v1",
      "// c\n{}", "/* c */1", "{} {}", "1 2", "12x", "[1]x", "", "   ", "\n\n",
      "\xEF\xBB\xBF{}", "\xEF\xBB\xBF", " \xEF\xBB\xBF{}", std::string("[1,\0]", 5),
      std::string("{}\0", 3), std::string("\0", 1),
      // members: repeats, order, nesting between members
      R"({"b":1,"a":2,"b":3})", R"({"a":{"x":1,"y":2},"a":{"p":1,"q":2,"p":3}})",
      R"({"z":{"y":1,"x":{"k":1,"j":2,"k":3}},"c":[{"q":1,"p":2},{}],"a":3,"z2":{"only":1}})",
      R"({"":1,"":2})", R"({"\u0061":1,"a":2})", R"([{"a":1,"a":[1,2]},{"b":{},"b":null}])",
      // depth around the limits
      nested(127, "[", "]"), nested(128, "[", "]"), nested(129, "[", "]"),
      nested(128, "{\"a\":", "}"), nested(129, "{\"a\":", "}"), nested(1100, "[", "]"),
      std::string(64, '[') + nested(65, "{\"a\":", "}"),
      // an empty innermost array or object at and around the limit
      std::string(128, '[') + std::string(128, ']'), std::string(129, '[') + std::string(129, ']'),
      nested(127, "{\"a\":", "}").replace(127 * 5, 1, "{}"),
      nested(128, "{\"a\":", "}").replace(128 * 5, 1, "{}"),
      "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}",
      // agent lines and rollout records
      R"({"id":1,"result":{"conversationId":"c1"}})", R"({"id":2,"result":null})",
      R"({"id":3,"error":{"code":-32600,"message":"bad"}})",
      R"({"method":"codex/event","params":{"msg":{"type":"agent_message_delta","delta":"你好"}}})",
      R"({"id":4,"method":"execCommandApproval","params":{"command":["ls","-l"],"cwd":"/tmp"}})",
      R"([7,"m",null,null,{"x":1}])",
      R"({"timestamp":"2025-01-01T00:00:00.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}})",
      R"({"timestamp":"2025-01-01T00:00:01Z","type":"event_msg","payload":{"type":"token_count","info":{"total":12345678901}}})",
  };
  return texts;
}

TEST(FastJsonReader, ReadsTheCorpusAsTheByteReaderDoes) {
  for (const auto& text : corpus()) expect_same_reading(text);
  // A lone surrogate escape at every offset from the start of a text.
  for (std::size_t at = 0; at < 40; ++at) {
    expect_same_reading("[\"" + std::string(at, 'a') + "\\udc00\"]");
    expect_same_reading("{\"" + std::string(at, 'a') + "\\udc00\":1}");
  }
  for (const std::size_t depth : {0u, 1u, 2u, 5u}) {
    for (const char* text : {"7", "[]", "{}", "[[1]]", "[[[1]]]", "{\"a\":{\"b\":[1]}}"}) {
      expect_same_reading(text, depth);
    }
  }
}

TEST(FastJsonReader, EveryCutAndEveryBrokenByteReadsTheSame) {
  // Each prefix of a record that touches every kind, and the record with one byte replaced by
  // bytes that break or change it, deterministically.
  const std::string record =
      R"({"id":18446744073709551615,"n":-12,"f":-0.25e-3,"s":"a\u00e9\"\ud83d\ude00中",)"
      R"("l":[true,false,null,{"k":[]},{}],"k":1,"k":{"x":1,"y":2}})";
  for (std::size_t cut = 0; cut <= record.size(); ++cut) expect_same_reading(record.substr(0, cut));
  const char replacements[] = {'\0', '\x01', '"', '\\', ',', ':', '[', '}', ' ', 'x', '\xff', '\xe4'};
  std::mt19937 random(19);
  for (std::size_t at = 0; at < record.size(); ++at) {
    std::string broken = record;
    broken[at] = replacements[random() % sizeof replacements];
    expect_same_reading(broken);
  }
}

TEST(FastJsonReader, LargeTextsReadAsTheByteReaderDoes) {
  // Beyond the size the thread's parser keeps, the fast reader uses a parser of its own.
  std::string many = "[";
  const std::string long_text(6000, 'x');
  for (int i = 0; i < 200; ++i) {
    many += fmt::format(R"({}{{"i":{},"t":"{} \u4e2d","f":{}.5,"k":[{},-{}]}})", i ? "," : "", i,
                        long_text, i, i, i);
  }
  many += "]";
  ASSERT_GT(many.size(), 1u << 20);
  expect_same_reading(many);
  expect_same_reading(many.substr(0, many.size() - 1));
}

}  // namespace
}  // namespace dravnel
