#include "vestomar/json_span.h"

#include "utils/json_text.h"

namespace dravnel::vestomar {
namespace {

// From a string's opening quote at `at` to its closing one: the next quote not escaped by an odd
// run of backslashes.
bool skip_string(std::string_view text, std::size_t& at) {
  std::size_t from = at + 1;
  while (true) {
    const std::size_t quote = text.find('"', from);
    if (quote == std::string_view::npos) return false;
    std::size_t backslashes = 0;
    while (quote - backslashes > at + 1 && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) {
      at = quote;
      return true;
    }
    from = quote + 1;
  }
}

void skip_space(std::string_view text, std::size_t& at) {
  while (at < text.size() && is_json_space(text[at])) ++at;
}

bool take(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

class CompactCheck {
 public:
  explicit CompactCheck(std::string_view text) : text_(text) {}

  std::optional<CompactText> run() {
    if (!value(0) || at_ != text_.size()) return std::nullopt;
    return found_;
  }

 private:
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
    const std::size_t end = text_.find('"', begin);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view text = text_.substr(begin, end - begin);
    if (text.find('\\') != std::string_view::npos) return std::nullopt;
    at_ = end + 1;
    return text;
  }

  // Integers short enough to be written back with the same digits, signed or not.
  bool integer() {
    const std::size_t begin = at_;
    take(text_, at_, '-');
    const std::size_t digits_begin = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    const std::size_t digits = at_ - digits_begin;
    if (digits == 0 || digits > 18) return false;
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
      if (!name || (previous && !(*previous < *name))) return false;
      previous = name;
      if (!take(text_, at_, ':')) return false;
      const std::size_t value_at = at_;
      if (!value(depth)) return false;
      if (depth == 1 && *name == "type" && text_[value_at] == '"') {
        found_.type = text_.substr(value_at + 1, at_ - value_at - 2);
        found_.type_at = value_at + 1;
      }
      if (take(text_, at_, '}')) return true;
      if (!take(text_, at_, ',')) return false;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  CompactText found_;
};

}  // namespace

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

std::optional<std::string_view> last_member_span(std::string_view object, std::string_view name) {
  std::size_t at = 0;
  skip_space(object, at);
  if (!take(object, at, '{')) return std::nullopt;
  skip_space(object, at);
  std::optional<std::string_view> found;
  if (take(object, at, '}')) return found;
  while (true) {
    const std::size_t name_at = at;
    if (at >= object.size() || object[at] != '"' || !skip_string(object, at)) return std::nullopt;
    const std::string_view member = object.substr(name_at + 1, at - name_at - 1);
    ++at;
    if (member.find('\\') != std::string_view::npos) return std::nullopt;
    skip_space(object, at);
    if (!take(object, at, ':')) return std::nullopt;
    skip_space(object, at);
    auto value = value_span(object, at);
    if (!value) return std::nullopt;
    if (member == name) found = value;
    skip_space(object, at);
    if (!take(object, at, ',')) return found;
    skip_space(object, at);
  }
}

std::optional<CompactText> compact_as_written(std::string_view value) {
  return CompactCheck(value).run();
}

}  // namespace dravnel::vestomar
