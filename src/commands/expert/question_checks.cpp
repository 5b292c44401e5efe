/*
 * Pure checks, without I/O or shared state, on the text of an expert question and on the JSON
 * items of the turn that asked it. A small UTF-8 decoder feeds the white-space helpers, and
 * matches_expert_call consumes a view of the text from left to right with them, giving up at the
 * first piece that does not fit. The item checks go through null-tolerant JSON accessors, so an
 * item with a missing or wrongly typed field simply does not match.
 */
#include "commands/expert/question_checks.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace dravnel::commands::expert {
namespace {

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point at the start of `text` and its length in bytes; none for an invalid sequence.
std::optional<std::pair<char32_t, std::size_t>> decode(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return std::pair{char32_t(b0), std::size_t(1)};
  // The lead byte gives the length; a continuation byte (0x80 to 0xBF) gives 0 and so no code
  // point, as does text cut off before its last byte.
  std::size_t length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (length == 0 || text.size() < length) return std::nullopt;
  // The mask keeps the lead byte's payload bits: for E3 80 80 it is 0x3F >> 2 = 0x0F, so c goes
  // 0x3, 0xC0, 0x3000, the ideographic space.
  char32_t c = b0 & (0x3F >> (length - 1));
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  return std::pair{c, length};
}

std::size_t leading_white_space(std::string_view text) {
  std::size_t at = 0;
  while (auto cp = decode(text.substr(at))) {
    if (!is_white_space(cp->first)) break;
    at += cp->second;
  }
  return at;
}

std::size_t trailing_white_space(std::string_view text) {
  // White space code points are at most three bytes long; step back over one at a time.
  std::size_t end = text.size();
  while (end > 0) {
    bool stepped = false;
    // A length counts only if decoding uses up exactly that many bytes. For a trailing E3 80 80,
    // lengths 1 and 2 start on a continuation byte and fail, and length 3 matches.
    for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
      auto cp = decode(text.substr(end - length, length));
      if (cp && cp->second == length && is_white_space(cp->first)) {
        end -= length;
        stepped = true;
        break;
      }
    }
    if (!stepped) break;
  }
  return text.size() - end;
}

std::string_view trim_white_space(std::string_view text) {
  // The prefix goes first, so an all-blank text is already empty when the suffix is measured and
  // nothing is removed twice.
  text.remove_prefix(leading_white_space(text));
  text.remove_suffix(trailing_white_space(text));
  return text;
}

// Leaves the view untouched on a mismatch and moves it past the expected text otherwise.
bool consume(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

void skip_white_space(std::string_view& text) { text.remove_prefix(leading_white_space(text)); }

// Null for a non-object as well as for a missing key; the pointer refers into the given object and
// lives no longer than it.
const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

bool is_string(const Json* value, std::string_view expected) {
  return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

bool type_in(const Json* value, std::initializer_list<std::string_view> types) {
  if (!value || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  return std::find(types.begin(), types.end(), text) != types.end();
}

}  // namespace

std::string expert_question_marker(std::string_view kind, std::string_view expert_id) {
  return "<__dravnel_expert_v1__>" + std::string(kind) + ":" + std::string(expert_id) +
         "</__dravnel_expert_v1__>";
}

bool matches_expert_call(std::string_view text, std::string_view expert_id) {
  // Measured before trimming, so surrounding white space counts towards the limit.
  if (text.size() > kMaxExpertCallBytes) return false;
  std::string_view rest = trim_white_space(text);
  if (!consume(rest, "<expert_call")) return false;
  // skip_white_space also accepts none at all, so the required separator is tested here;
  // "<expert_callname=" is refused.
  if (leading_white_space(rest) == 0) return false;
  skip_white_space(rest);
  if (!consume(rest, "name=\"") || !consume(rest, expert_id) || !consume(rest, "\"")) return false;
  skip_white_space(rest);
  if (!consume(rest, ">")) return false;
  skip_white_space(rest);
  if (!consume(rest, "<reason>")) return false;
  const auto reason_end = rest.find("</reason>");
  if (reason_end == std::string_view::npos) return false;
  const std::string_view reason = rest.substr(0, reason_end);
  if (trim_white_space(reason).empty() || reason.find_first_of("<>") != std::string_view::npos) return false;
  rest.remove_prefix(reason_end + std::string_view("</reason>").size());
  skip_white_space(rest);
  // The end was trimmed at the start, so whatever still follows the closing tag is extra text and
  // refuses the match.
  return consume(rest, "</expert_call>") && rest.empty();
}

bool has_agent_message(const std::vector<Json>& items, std::string_view text) {
  return std::any_of(items.begin(), items.end(), [&](const Json& item) {
    return is_string(member(item, "type"), "agent_message") && is_string(member(item, "message"), text);
  });
}

bool has_execution_item(const std::vector<Json>& items) {
  return std::any_of(items.begin(), items.end(), [](const Json& item) {
    const Json* type = member(item, "type");
    if (type_in(type, {"plan_update", "web_search_begin", "patch_apply_begin", "exec_command_begin",
                       "mcp_tool_call_begin", "view_image_tool_call"})) {
      return true;
    }
    if (!type_in(type, {"item_started", "response_item", "item_completed", "raw_response_item"})) return false;
    const Json* inner = member(item, "item");
    // The payload is consulted only when the key "item" is absent; an "item" that is present but
    // null does not fall through to it.
    if (!inner) inner = member(item, "payload");
    return inner && type_in(member(*inner, "type"), {"tool_call", "function_call", "computer_call",
                                                     "web_search_call", "custom_tool_call", "local_shell_call"});
  });
}

}  // namespace dravnel::commands::expert
