#pragma once
// What the title commands and the title jobs change in the title store. Every change is one
// read-modify-write under the store's lock; a failure leaves the file as it was.
//
// A title the user set ("manual") is never replaced: set_auto_title and generated titles leave
// it alone, and recorded prompts stop asking for generation (they are still counted and kept).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session_titles/state.h"
#include "session_titles/store.h"
#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::session_titles {

inline constexpr std::string_view kTitleEmpty = "标题不能为空";

struct RecordPromptResult {
  bool should_generate = false;
  std::uint64_t prompt_text_count = 0;
  std::vector<std::string> prompt_texts_for_title;  // the recent prompts, oldest first
  std::uint64_t generation_seq = 0;
};

// {shouldGenerate, promptTextCount, promptTextsForTitle, generationSeq}
OrderedJson record_prompt_result_json(const RecordPromptResult& result);

// Counts a prompt (folded and cut, see prompt_record_text) and keeps it among the last five.
// The first prompt and every fifth one ask for a generated title unless the title is manual,
// and then raise generationSeq. A blank prompt answers {false, 0, [], 0} without touching the
// file.
Result<RecordPromptResult> record_prompt(SessionTitleState& state, std::string_view session_id,
                                         std::string_view text, std::uint64_t now);

// Stores clip_title(title) as an automatic title made for `prompt_text_count` prompts, unless the
// entry is manual. A blank title changes nothing and touches nothing.
Status set_auto_title(SessionTitleState& state, std::string_view session_id,
                      std::string_view title, std::uint64_t prompt_text_count, std::uint64_t now);

// Stores manual_title_text(title) as the user's own title; fails with kTitleEmpty when nothing is
// left of it (and touches nothing).
Status set_manual_title(SessionTitleState& state, std::string_view session_id,
                        std::string_view title, std::uint64_t now);

// Under the lock, session_title_list's read.
Result<SessionTitleFile> list_titles(SessionTitleState& state);

// A generated title for the request (session, generation_seq) made from `prompt_text_count`
// prompts. Stored only when the entry exists, is not manual, still has that generationSeq and
// has not fewer prompts; then the entry's prompt count is returned (it may have grown since the
// request). nullopt when the title was dropped.
Result<std::optional<std::uint64_t>> store_generated_title(SessionTitleState& state,
                                                           std::string_view session_id,
                                                           std::string_view title,
                                                           std::uint64_t generation_seq,
                                                           std::uint64_t prompt_text_count,
                                                           std::uint64_t now);

}  // namespace dravnel::session_titles
