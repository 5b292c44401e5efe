#pragma once
// Finding values inside a JSON text without reading them, for the link's quick ways: where a
// value's text ends, where a member's value stands, and whether a value is already written the
// way the compact writer would write it again (then its text can be taken as it is).
#include <cstddef>
#include <optional>
#include <string_view>

namespace dravnel::vestomar {

// The text of the value starting at `at`: a string up to its closing quote, an array or object up
// to the bracket that closes it, anything else up to the next ',', '}', ']' or white space. `at`
// moves past it. nullopt for a string or bracket that does not close. The text is not checked.
std::optional<std::string_view> value_span(std::string_view text, std::size_t& at);

// The text of the last member named `name` of the object `object`, which the JSON reader has
// accepted. nullopt when there is none, or when a member name is written with escapes (its name
// cannot be compared as written).
std::optional<std::string_view> last_member_span(std::string_view object, std::string_view name);

// A value that is its own compact text, with where its outermost object's `type` string stands.
struct CompactText {
  std::string_view type;                // the `type` member's text when it is a string, or ""
  std::optional<std::size_t> type_at;   // where that text begins in the value's text
};

// For `value`, one value that the JSON reader has accepted: whether it is written exactly as
// dump_compact writes the value read from it: no white space, strings without escapes, object
// members in strictly rising byte order of their names (so none twice), and integers of at most
// 18 digits without a minus sign on a zero. nullopt for any other text, which is then written anew.
std::optional<CompactText> compact_as_written(std::string_view value);

}  // namespace dravnel::vestomar
