#pragma once
// Byte-exact compact JSON text for records written from a declared structure. Every record that
// is hashed (expert fingerprints, catalog fingerprints, configuration digests) goes through these
// helpers, so the same record always yields the same bytes.
//
// Strings: `"` and `\` are escaped with a backslash; 0x08 0x09 0x0A 0x0C 0x0D as \b \t \n \f \r;
// other bytes below 0x20 as \u00xx in lower-case hex; `/`, 0x7F and non-ASCII characters are
// written unchanged. Invalid UTF-8 is replaced by U+FFFD, as the generic writer does, so the text
// written is always readable again.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json.h"

namespace dravnel {

// The white space allowed between the tokens of a JSON text.
inline bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void append_json_string(std::string& out, std::string_view text);
// The same for a text already known to be valid UTF-8 (read by a checking reader): no check.
void append_valid_utf8_json_string(std::string& out, std::string_view text);
void append_json_optional_string(std::string& out, const std::optional<std::string>& text);
void append_json_bool(std::string& out, bool value);
void append_json_uint(std::string& out, unsigned long long value);
void append_json_string_array(std::string& out, const std::vector<std::string>& items);
// A generic value: object members in ascending byte order of their names, integers in plain
// decimal, other numbers as the generic writer prints doubles.
void append_json_value(std::string& out, const Json& value);

// `"name":` for a member name that needs no escaping (the records' own ASCII names).
void append_json_key(std::string& out, std::string_view name);

// Writes one object member by member, in the order of the calls:
//   ObjectWriter(out).string("id", id).boolean("stopped", stopped).end();
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

  ObjectWriter& string(std::string_view name, std::string_view value);
  ObjectWriter& optional_string(std::string_view name, const std::optional<std::string>& value);
  ObjectWriter& boolean(std::string_view name, bool value);
  ObjectWriter& uint(std::string_view name, unsigned long long value);
  ObjectWriter& string_array(std::string_view name, const std::vector<std::string>& items);
  ObjectWriter& value(std::string_view name, const Json& value);
  // A member whose value `write(out)` appends.
  template <class Write>
  ObjectWriter& member(std::string_view name, Write&& write) {
    key(name);
    write(out_);
    return *this;
  }
  // A member whose value `write(out, *item)` appends, or null when `item` is absent.
  template <class T, class Write>
  ObjectWriter& nullable(std::string_view name, const std::optional<T>& item, Write&& write) {
    key(name);
    if (item) {
      write(out_, *item);
    } else {
      out_ += "null";
    }
    return *this;
  }
  void end() { out_ += '}'; }

 private:
  void key(std::string_view name);

  std::string& out_;
  bool first_ = true;
};

}  // namespace dravnel
