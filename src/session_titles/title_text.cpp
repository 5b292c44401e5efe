#include "session_titles/title_text.h"

#include <array>

#include "utils/text.h"

namespace dravnel::session_titles {
namespace {

// Removed from an answer's first line before the label, in any mix and number.
constexpr std::string_view kLeadingMarkers = "#-* ";
// At most one is removed, the first that matches, in this order; case matters.
constexpr std::array<std::string_view, 4> kTitleLabels = {"标题：", "标题:", "Title:", "title:"};
// Removed from both ends of the title.
constexpr std::array<std::string_view, 14> kQuoteMarks = {
    "\"", "'", "*", ":", "_", "`", "\u2018", "\u2019", "\u201C", "\u201D",
    "\u3002", "\u300A", "\u300B", "\uFF1A"};

// Removes one quote mark from the start (or the end); false when there is none.
bool strip_one_quote(std::string_view& text, bool at_start) {
  for (const auto mark : kQuoteMarks) {
    if (at_start ? text.starts_with(mark) : text.ends_with(mark)) {
      at_start ? text.remove_prefix(mark.size()) : text.remove_suffix(mark.size());
      return true;
    }
  }
  return false;
}

std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::string clip_title(std::string_view text) {
  return std::string(take_chars(trim_unicode(text), kTitleMaxChars));
}

std::string prompt_record_text(std::string_view text) {
  const std::string folded = fold_white_space(text);
  return std::string(take_chars(folded, kPromptMaxChars));
}

std::string manual_title_text(std::string_view title) {
  std::string joined;
  std::size_t start = 0;
  while (start <= title.size()) {
    const std::size_t end = std::min(title.find('\n', start), title.size());
    std::string_view line = title.substr(start, end - start);
    if (end < title.size() && line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode(line);
    if (!line.empty()) {
      if (!joined.empty()) joined += ' ';
      joined.append(line);
    }
    start = end + 1;
  }
  return clip_title(joined);
}

std::string clean_title(const std::optional<std::string>& final_message, std::string_view deltas) {
  const bool final_usable = final_message && !trim_unicode(*final_message).empty();
  std::string_view text = trim_unicode(final_usable ? std::string_view(*final_message) : deltas);
  text = trim_unicode(first_line(text));
  text.remove_prefix(std::min(text.find_first_not_of(kLeadingMarkers), text.size()));
  text = trim_unicode(text);
  for (const auto label : kTitleLabels) {
    if (text.starts_with(label)) {
      text = trim_unicode(text.substr(label.size()));
      break;
    }
  }
  while (strip_one_quote(text, true)) {
  }
  while (strip_one_quote(text, false)) {
  }
  std::string title = clip_title(text);
  title.resize(floor_char_boundary(title, kGeneratedTitleMaxBytes));
  return std::string(trim_unicode(title));
}

}  // namespace dravnel::session_titles
