#pragma once
// Finding values inside a JSON text without reading them, for the link's quick ways: where a
// value's text ends, and whether a value is already written the way the compact writer would
// write it again (then its text can be taken as it stands).
#include <cstddef>
#include <optional>
#include <string_view>

namespace dravnel::vestomar {

// The text of the value starting at `at`: a string up to its closing quote, an array or object up
// to the bracket that closes it, anything else up to the next ',', '}', ']' or white space. `at`
// moves past it. nullopt for a string that does not close. The text is not checked.
std::optional<std::string_view> value_span(std::string_view text, std::size_t& at);

// A value that is its own compact text, with where the `type` string of the object it is stands.
struct CompactText {
  std::string_view type;               // the `type` member's text when it is a string, or ""
  std::optional<std::size_t> type_at;  // where that text begins in the value's text
};
struct CompactMember {
  std::string_view text;
  CompactText compact;
};

// The member named `name` of `object`, an object the JSON reader has accepted, when the whole
// object is written exactly as dump_compact writes the value read from it: no white space,
// strings without escapes, object members in strictly rising byte order of their names (so none
// twice), and integers of at most 18 digits without a minus sign on a zero. nullopt otherwise
// (the value is then written anew) and when there is no such member.
std::optional<CompactMember> compact_member_as_written(std::string_view object, std::string_view name);

}  // namespace dravnel::vestomar
