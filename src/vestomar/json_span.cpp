/*
 * Finds where JSON values begin and end inside a text without building them. One function measures
 * a single value by counting brackets and skipping strings, and checks no grammar. The other walks
 * a whole object and accepts it only in a narrow compact form, so that the bytes of one member can
 * be used as they stand; anything outside that form gives nullopt and leaves the caller to write
 * the value itself. Its walk is recursive and sets no depth limit, so the caller bounds the
 * nesting first, as read_event_params does by parsing with max_depth.
 */
#include "vestomar/json_span.h"

#include "utils/json_text.h"

namespace dravnel::vestomar {
namespace {

// From a string's opening quote at `at` to its closing one; a backslash escapes the byte after it.
// Strings here are short, so a plain loop beats a search call per quote.
bool skip_string(std::string_view text, std::size_t& at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;
    } else if (c == '"') {
      // Stops on the closing quote, not after it; when no closing quote is found, `at` stays
      // unchanged.
      at = i;
      return true;
    }
  }
  return false;
}

// Moves on only when the byte matches, so callers can try one byte and then another at the same
// place.
bool take(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// Checks an object for compact_member_as_written, and finds the text of its member `member` and
// the `type` string of the object that member holds.
class CompactCheck {
 public:
  CompactCheck(std::string_view text, std::string_view member) : text_(text), member_(member) {}

  std::optional<CompactText> run() {
    // Bytes left after the value, even a single space, decline the text.
    if (!value(0) || at_ != text_.size()) return std::nullopt;
    return found_;
  }
  // The member's text, when it was found.
  std::optional<std::string_view> member_text() const { return member_text_; }

 private:
  // `depth` counts the containers around the value: the outermost object's members are read at
  // depth 1, those of an object held by one of them at depth 2.
  bool value(std::size_t depth) {
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': return string().has_value();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return integer();
    }
  }

  bool word(std::string_view word) {
    if (!text_.substr(at_).starts_with(word)) return false;
    at_ += word.size();
    return true;
  }

  // A string without escapes, whose text is then what it reads as.
  std::optional<std::string_view> string() {
    const std::size_t begin = at_ + 1;
    for (std::size_t end = begin; end < text_.size(); ++end) {
      if (text_[end] == '\\') return std::nullopt;
      if (text_[end] == '"') {
        at_ = end + 1;
        return text_.substr(begin, end - begin);
      }
    }
    return std::nullopt;
  }

  // Integers short enough to be written back with the same digits, signed or not.
  bool integer() {
    const std::size_t begin = at_;
    take(text_, at_, '-');
    const std::size_t digits_begin = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    const std::size_t digits = at_ - digits_begin;
    // At most 18 digits stay below 2^63, about 9.22 * 10^18, so the value fits a signed 64-bit
    // integer.
    if (digits == 0 || digits > 18) return false;
    // Declines 007 and -0, while a lone 0 passes.
    if (text_[digits_begin] == '0' && (digits > 1 || digits_begin > begin)) return false;
    return at_ == text_.size() || (text_[at_] != '.' && text_[at_] != 'e' && text_[at_] != 'E');
  }

  bool array(std::size_t depth) {
    ++at_;
    if (take(text_, at_, ']')) return true;
    while (true) {
      if (!value(depth)) return false;
      if (take(text_, at_, ']')) return true;
      if (!take(text_, at_, ',')) return false;
    }
  }

  bool object(std::size_t depth) {
    ++at_;
    if (take(text_, at_, '}')) return true;
    std::optional<std::string_view> previous;
    while (true) {
      if (at_ >= text_.size() || text_[at_] != '"') return false;
      auto name = string();
      // Names must rise strictly in byte order, which rules out repeated names as well as unsorted
      // ones.
      if (!name || (previous && !(*previous < *name))) return false;
      previous = name;
      if (!take(text_, at_, ':')) return false;
      const std::size_t value_at = at_;
      const bool is_member = depth == 1 && *name == member_;
      // Set before the value is read, because the nested object() call looks at it; cleared
      // afterwards so that a later sibling's `type` is not taken.
      in_member_ |= is_member;
      if (!value(depth)) return false;
      if (is_member) {
        in_member_ = false;
        member_text_ = text_.substr(value_at, at_ - value_at);
      }
      if (in_member_ && depth == 2 && *name == "type" && text_[value_at] == '"') {
        // The span includes both quotes, hence the 2: for "ab" from 7 to 11 the text starts at 8
        // and has 11 - 7 - 2 = 2 bytes.
        found_.type = text_.substr(value_at + 1, at_ - value_at - 2);
        found_.type_at = value_at + 1;
      }
      if (take(text_, at_, '}')) return true;
      if (!take(text_, at_, ',')) return false;
    }
  }

  std::string_view text_;
  std::string_view member_;
  bool in_member_ = false;
  std::optional<std::string_view> member_text_;
  std::size_t at_ = 0;
  CompactText found_;
};

}  // namespace

// Expects `at` on the value's first byte and leaves it just past the value. An unclosed string
// gives nullopt, but an unclosed bracket gives the rest of the text.
std::optional<std::string_view> value_span(std::string_view text, std::size_t& at) {
  const std::size_t begin = at;
  std::size_t depth = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      if (!skip_string(text, at)) return std::nullopt;
      if (depth == 0) {
        ++at;
        break;
      }
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // This bracket belongs to the container around a bare number or word, so it is not consumed.
      if (depth == 0) break;
      if (--depth == 0) {
        ++at;
        break;
      }
    } else if (depth == 0 && (c == ',' || is_json_space(c))) {
      break;
    }
  }
  return text.substr(begin, at - begin);
}

std::optional<CompactMember> compact_member_as_written(std::string_view object, std::string_view name) {
  CompactCheck whole(object, name);
  auto compact = whole.run();
  if (!compact || !whole.member_text()) return std::nullopt;
  const auto begin = static_cast<std::size_t>(whole.member_text()->data() - object.data());
  // Makes the offset relative to the member's own text: in {"msg":{"type":"a"}} the member begins
  // at 7 and the type text at 16, which gives 9.
  if (compact->type_at) *compact->type_at -= begin;
  return CompactMember{*whole.member_text(), *compact};
}

}  // namespace dravnel::vestomar
