/*
 * Writes JSON text by appending straight to a caller's string, with no whitespace and without
 * building a tree first. ObjectWriter's methods write a comma and key, then hand the value to the
 * matching append function; append_json_value walks an existing tree and uses the same functions
 * for its leaves. Strings are checked for valid UTF-8 and then escaped in runs, while invalid
 * strings and floating point numbers go to the generic writer. All functions only add to the end
 * of the output, so calls must come in the order of the text.
 */
#include "utils/json_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "utils/text.h"

namespace dravnel {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Copies the bytes because the address may be unaligned. Byte order does not matter, since the
// caller only asks whether any byte matches.
std::uint64_t load_word(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Whether one of the eight bytes of `word` is below 0x20, `"` or `\`.
bool any_byte_to_escape(std::uint64_t word) {
  // Tests eight bytes with plain arithmetic. XOR with a repeated `"` turns each quote into 0, and
  // subtracting 1 from 0 sets its high bit. Likewise 0x1F - 0x20 gives 0xFF, which is flagged. The
  // `~` terms drop bytes of 0x80 and above, so UTF-8 sequences do not count. A borrow may also
  // flag the byte above a hit, which is harmless as only "any" is asked.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return (below_space | has_zero_byte(word ^ (kOnes * '"')) | has_zero_byte(word ^ (kOnes * '\\'))) != 0;
}

// Escapes one run of valid UTF-8; only bytes below 0x20, `"` and `\` change.
void append_escaped_valid(std::string& out, std::string_view text) {
  // Start of the bytes not yet copied. Unchanged bytes are appended as a whole run when an escape
  // or the end is reached.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Eight bytes at a time while none of them changes.
    while (i + 8 <= text.size() && !any_byte_to_escape(load_word(text.data() + i))) i += 8;
    // Skipping by eights can land exactly on the end, where there is no byte left to look at.
    if (i == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0x0F];
    }
  }
  // Copies what follows the last escape, or the whole text if nothing was escaped.
  out.append(text.data() + run_start, text.size() - run_start);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    // Rare: let the generic writer apply its replacement rule to the whole string.
    out += dump_compact(Json(std::string(text)));
    return;
  }
  append_valid_utf8_json_string(out, text);
}

// The caller must already know that the text is valid UTF-8; it is not checked here, and bad bytes
// would be copied to the output unchanged.
void append_valid_utf8_json_string(std::string& out, std::string_view text) {
  out += '"';
  append_escaped_valid(out, text);
  out += '"';
}

void append_json_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_json_uint(std::string& out, unsigned long long value) {
  // The largest 64-bit value has 20 digits, so the conversion fits. No terminator is written;
  // `end` marks the length.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

void append_json_string_array(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, items[i]);
  }
  out += ']';
}

// Recurses once per nesting level, and members come out in the order the object stores them. Keys
// go through append_json_string because, unlike a record's fixed names, they can hold characters
// to escape.
void append_json_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, it.key());
        out += ':';
        append_json_value(out, it.value());
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append_json_value(out, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      append_json_bool(out, value.get<bool>());
      return;
    case Json::value_t::number_unsigned:
      append_json_uint(out, value.get<std::uint64_t>());
      return;
    case Json::value_t::number_integer: {
      // The longest case, -9223372036854775808, takes 20 characters with its sign.
      char buffer[24];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::int64_t>());
      out.append(buffer, end);
      return;
    }
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    default:
      // Floating point numbers: their text follows the generic writer.
      out += dump_compact(value);
      return;
  }
}

// The name is copied as it stands, so one holding a quote, a backslash or a control byte would
// break the output.
void append_json_key(std::string& out, std::string_view name) {
  // Member names are the records' own ASCII constants: nothing to escape.
  out += '"';
  out += name;
  out += "\":";
}

// Each member method calls this before its value, which puts commas between members only. Names
// are not checked for repeats.
void ObjectWriter::key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  append_json_key(out_, name);
}

ObjectWriter& ObjectWriter::string(std::string_view name, std::string_view value) {
  key(name);
  append_json_string(out_, value);
  return *this;
}

// An absent value is still written, as null; the member is not left out.
ObjectWriter& ObjectWriter::optional_string(std::string_view name,
                                            const std::optional<std::string>& value) {
  key(name);
  append_json_optional_string(out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::boolean(std::string_view name, bool value) {
  key(name);
  append_json_bool(out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::uint(std::string_view name, unsigned long long value) {
  key(name);
  append_json_uint(out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::string_array(std::string_view name,
                                         const std::vector<std::string>& items) {
  key(name);
  append_json_string_array(out_, items);
  return *this;
}

ObjectWriter& ObjectWriter::value(std::string_view name, const Json& value) {
  key(name);
  append_json_value(out_, value);
  return *this;
}

}  // namespace dravnel
