/*
 * Reads and edits config text purely as strings; nothing here touches a file. The readers run
 * first_value over split_config_lines and hand key lines to a value function, which yields plain
 * text, text without its quotes or a decoded basic string. The writers copy the text into owned
 * lines, replace or insert there and return the joined result. Two ways of splitting are in play:
 * split_config_lines drops carriage returns and the trace of a final line feed, while
 * set_bearer_token_lines splits for itself so that untouched lines keep their bytes.
 */
#include "dravnel_config/config_lines.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "utils/text.h"

namespace dravnel::dravnel_config {
namespace {

constexpr std::string_view kModelKey = "model";
constexpr std::string_view kAutoStartKey = "auto_start";
constexpr std::string_view kQuickWakeShortcutKey = "quick_wake_shortcut";

// The distance between the two data pointers is the number of leading white bytes, which works
// because the trimmed view points into `text`. From "  a " it gives "a ". All-white input leaves
// early, since an empty view need not point there.
std::string_view trim_start(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// Line feeds go between lines only. A final one appears just when the last element is empty: {"a",
// ""} gives "a\n".
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

std::vector<std::string> owned_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (auto line : split_config_lines(text)) lines.emplace_back(line);
  return lines;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point that basic_string_value has checked: at most 0x10FFFF and no surrogate.
// 0x20AC takes the third branch and gives 0xE2 0x82 0xAC, the top 4 bits followed by two groups of
// 6.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The first key line of `key` for which `value_of` gives a value.
template <class ValueFn>
auto first_value(std::string_view text, std::string_view key, ValueFn value_of)
    -> decltype(value_of(std::string_view{})) {
  for (auto line : split_config_lines(text)) {
    if (!is_key_line(line, key)) continue;
    // A key line that yields no value does not end the search, so a later duplicate can still
    // supply one. A false or an empty string is a value and does end it.
    if (auto value = value_of(line)) return value;
  }
  return std::nullopt;
}

}  // namespace

// The views point into `text`, which must outlive them. "a\n\nb" gives three lines, "a\n" only one
// and empty text none.
std::vector<std::string_view> split_config_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t stop = end == std::string_view::npos ? text.size() : end;
    std::string_view line = text.substr(start, stop - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

bool is_key_line(std::string_view line, std::string_view key) {
  std::string_view rest = trim_start(line);
  // The size test also makes reading the character after the key valid.
  if (rest.size() <= key.size() || !rest.starts_with(key)) return false;
  char next = rest[key.size()];
  return next == '\t' || next == ' ' || next == '=';
}

std::optional<std::string_view> plain_value(std::string_view line) {
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(eq + 1);
  // With no second "=", find gives npos and the whole rest stays. `k = b=c` yields "b".
  rest = rest.substr(0, rest.find('='));
  return trim_unicode(rest);
}

std::optional<std::string_view> text_value(std::string_view line) {
  auto value = plain_value(line);
  if (!value) return std::nullopt;
  return strip_quotes(*value);
}

std::string toml_basic_string(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // characters; the cast lets UTF-8 text through unescaped.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{:04X}", byte);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

// Only the first "=" is searched for, so the quoted text may hold one itself. `i` starts behind
// the opening quote and stops on the closing one, with everything between copied or decoded into
// `out`.
std::optional<std::string> basic_string_value(std::string_view line) {
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view rest = trim_unicode(line.substr(eq + 1));
  if (rest.empty() || rest.front() != '"') return std::nullopt;
  std::string out;
  std::size_t i = 1;
  while (true) {
    if (i >= rest.size()) return std::nullopt;  // no closing quote
    char c = rest[i];
    auto byte = static_cast<unsigned char>(c);
    if (c == '"') break;
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= rest.size()) return std::nullopt;
    char e = rest[i + 1];
    i += 2;
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'f': out.push_back('\f'); break;
      case 'r': out.push_back('\r'); break;
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case 'u':
      case 'U': {
        std::size_t digits = e == 'u' ? 4 : 8;
        if (i + digits > rest.size()) return std::nullopt;
        std::uint32_t cp = 0;
        for (std::size_t k = 0; k < digits; ++k) {
          int d = hex_digit(rest[i + k]);
          if (d < 0) return std::nullopt;
          cp = cp * 16 + static_cast<std::uint32_t>(d);
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        append_utf8(out, cp);
        i += digits;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  std::string_view after = trim_unicode(rest.substr(i + 1));
  if (!after.empty() && after.front() != '#') return std::nullopt;
  return out;
}

std::optional<std::string> setting_text_value(std::string_view line) {
  // The decoder goes first because plain_value stops at a second "=": `k = "a=b"` decodes to a=b,
  // while the fallback would give only a.
  if (auto decoded = basic_string_value(line)) return decoded;
  if (auto value = text_value(line)) return std::string(*value);
  return std::nullopt;
}

std::optional<std::string> configured_model_in(std::string_view text) {
  return first_value(text, kModelKey, [](std::string_view line) -> std::optional<std::string> {
    auto value = text_value(line);
    // An empty model counts as none, which sends first_value on to the next `model` line.
    if (!value || value->empty()) return std::nullopt;
    return std::string(*value);
  });
}

std::optional<bool> auto_start_in(std::string_view text) {
  return first_value(text, kAutoStartKey, [](std::string_view line) -> std::optional<bool> {
    auto value = plain_value(line);
    if (!value) return std::nullopt;
    // Any other value, even an empty one, gives false and not nullopt, so callers can tell a key
    // that is set from one that is absent.
    return *value == "true";
  });
}

std::optional<std::string> quick_wake_shortcut_in(std::string_view text) {
  return first_value(text, kQuickWakeShortcutKey, setting_text_value);
}

std::optional<std::string> bearer_token_in(std::string_view text) {
  return first_value(text, kBearerTokenKey, setting_text_value);
}

std::string set_setting_line(std::string_view text, std::string_view key, std::string_view new_line) {
  std::vector<std::string> lines = owned_lines(text);
  bool replaced = false;
  for (auto& line : lines) {
    if (is_key_line(line, key)) {
      line = std::string(new_line);
      replaced = true;
    }
  }
  if (!replaced) {
    // Only the first match of each is kept. A new section goes before the first table so that
    // top-level keys stay above it: `m = 1`, `[x]` becomes `m = 1`, `[settings]`, the new line, an
    // empty line, `[x]`.
    std::optional<std::size_t> settings, first_table;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string_view trimmed = trim_unicode(lines[i]);
      if (!settings && trimmed == kSettingsHeader) settings = i;
      if (!first_table && trimmed.starts_with('[')) first_table = i;
    }
    if (settings) {
      // Directly below its header the key is sure to belong to this table; further down, another
      // header could come between.
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*settings + 1), std::string(new_line));
    } else {
      auto at = lines.begin() + static_cast<std::ptrdiff_t>(first_table.value_or(lines.size()));
      lines.insert(at, {std::string(kSettingsHeader), std::string(new_line), std::string()});
    }
  }
  return join_lines(lines);
}

std::optional<std::string> force_model_line(std::string_view text, std::string_view line) {
  std::vector<std::string> lines = owned_lines(text);
  bool changed = false;
  bool found = false;
  for (auto& current : lines) {
    if (!is_key_line(current, kModelKey)) continue;
    found = true;
    // The comparison ignores outer white space, so indentation alone causes no rewrite.
    if (trim_unicode(current) != line) {
      current = std::string(line);
      changed = true;
    }
  }
  if (!found) {
    // The line goes to the top because below a table header the key would belong to that table.
    lines.insert(lines.begin(), std::string(line));
    changed = true;
  }
  if (!changed) return std::nullopt;
  std::string out = join_lines(lines);
  // Splitting and joining lose the final line feed, so it is put back here.
  if (text.ends_with('\n')) out.push_back('\n');
  return out;
}

std::string set_bearer_token_lines(std::string_view text, std::string_view token) {
  std::string new_line = fmt::format("{} = {}", kBearerTokenKey, toml_basic_string(token));
  // Split at every line feed and keep carriage returns, so the file's endings survive.
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // The rest after the last line feed is kept even when empty, so joining restores a final
      // line feed.
      pieces.emplace_back(text.substr(start));
      break;
    }
    pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  bool replaced = false;
  for (auto& piece : pieces) {
    if (trim_start(piece).starts_with(kBearerTokenKey)) {
      piece = new_line;
      replaced = true;
    }
  }
  if (!replaced) {
    auto header = std::find_if(pieces.begin(), pieces.end(), [](const std::string& piece) {
      return trim_unicode(piece) == kProviderTableHeader;
    });
    if (header != pieces.end()) {
      pieces.insert(header + 1, new_line);
    } else {
      // Keep a final line feed final: add the table before the empty piece it leaves.
      auto at = !pieces.empty() && pieces.back().empty() ? pieces.end() - 1 : pieces.end();
      // An empty line sets the new table off from text above it. "a\n" becomes "a", an empty line,
      // the header, the key and a final line feed; empty text gets no gap.
      bool needs_gap = at != pieces.begin() && !trim_unicode(*(at - 1)).empty();
      std::vector<std::string> added;
      if (needs_gap) added.emplace_back();
      added.emplace_back(kProviderTableHeader);
      added.push_back(new_line);
      // One insertion for all lines, because inserting can invalidate `at`.
      pieces.insert(at, added.begin(), added.end());
    }
  }
  return join_lines(pieces);
}

}  // namespace dravnel::dravnel_config
