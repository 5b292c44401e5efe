#pragma once
// The text rules of conversation titles and recorded prompts. Lengths count Unicode scalar
// values, never bytes, and a cut never splits a character; white space is the Unicode
// White_Space set.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dravnel::session_titles {

inline constexpr std::size_t kTitleMaxChars = 30;
inline constexpr std::size_t kGeneratedTitleMaxBytes = 60;
inline constexpr std::size_t kPromptMaxChars = 500;

// Trimmed at both ends, then its first 30 characters.
std::string clip_title(std::string_view text);

// A prompt as it is recorded: white-space runs folded to single spaces, trimmed, its first 500
// characters. Empty for a prompt of white space only.
std::string prompt_record_text(std::string_view text);

// A title the user typed: its lines (a carriage return ending a line dropped) trimmed, the empty
// ones left out, the rest joined with single spaces, then clip_title.
std::string manual_title_text(std::string_view title);

// The title in an agent's answer: the final message, or the streamed deltas when the final message
// is absent or blank. Its first line without list or heading markers, without a leading
// "标题：" / "Title:" label and without surrounding quote marks, at most 30 characters and
// 60 bytes. Empty when nothing is left.
std::string clean_title(const std::optional<std::string>& final_message, std::string_view deltas);

}  // namespace dravnel::session_titles
