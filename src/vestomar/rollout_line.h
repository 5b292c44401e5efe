#pragma once
// The two checks of one rollout line: strict UTF-8 that tells a character cut at the end of the
// text apart from a wrong byte, and the parse of the JSON values that follow one another on the
// line, which tells a value cut short by the end of the line apart from a syntax error.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::vestomar::rollout_line {

struct Utf8Check {
  bool valid = true;
  std::size_t valid_up_to = 0;
  // Length of the wrong sequence; nullopt when the text ends inside a character.
  std::optional<std::size_t> error_len;
};

Utf8Check check_utf8(std::string_view text);

// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence from
// index I".
std::string utf8_error_text(const Utf8Check& check);

struct LineParse {
  // The line ended inside a value (an unfinished record); the values before it were delivered.
  bool cut_short = false;
  // The parser's text for the cut value, for callers that do not tolerate it.
  std::string cut_error;
};

// Parses the JSON values of `line` one after another and hands each to `on_value`. A syntax
// error fails with the parser's text; a value cut short by the end of the line is reported in
// the result instead.
Result<LineParse> parse_line_values(std::string_view line,
                                    const std::function<void(Json&&)>& on_value);

}  // namespace dravnel::vestomar::rollout_line
