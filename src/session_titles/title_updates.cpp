/*
 * Changes the title entries kept per session and turns the outcome of a recorded prompt into JSON.
 * Each writer prepares its text first, so blank input returns before the store is touched, then
 * hands update_title_metadata a callback that edits the entry and returns whether there is a
 * change to keep. A prompt that asks for a title raises generation_seq, and store_generated_title
 * compares that number later, so the title of an outdated request is dropped.
 */
#include "session_titles/title_updates.h"

#include <limits>

#include "session_titles/title_text.h"

namespace dravnel::session_titles {
namespace {

// Stays at the maximum instead of wrapping to 0, which would make a newer count or sequence number
// look older.
void saturating_increment(std::uint64_t& value) {
  if (value < std::numeric_limits<std::uint64_t>::max()) ++value;
}

}  // namespace

OrderedJson record_prompt_result_json(const RecordPromptResult& result) {
  OrderedJson out = OrderedJson::object();
  out["shouldGenerate"] = result.should_generate;
  out["promptTextCount"] = result.prompt_text_count;
  out["promptTextsForTitle"] = result.prompt_texts_for_title;
  out["generationSeq"] = result.generation_seq;
  return out;
}

Result<RecordPromptResult> record_prompt(SessionTitleState& state, std::string_view session_id,
                                         std::string_view text, std::uint64_t now) {
  const std::string prompt = prompt_record_text(text);
  RecordPromptResult result;
  if (prompt.empty()) return result;
  // The callback fills result by reference; if the update fails, TRY returns the error and the
  // filled result is discarded.
  TRY(update_title_metadata(state, [&](SessionTitleFile& file) {
    SessionTitleEntry& entry = file.sessions[std::string(session_id)];
    saturating_increment(entry.prompt_text_count);
    entry.recent_prompt_texts.push_back(prompt);
    keep_recent_prompts(entry.recent_prompt_texts);
    // The count already includes this prompt, so counts 1, 5, 10 and 15 ask for a title.
    result.should_generate = entry.source != TitleSource::Manual &&
                             (entry.prompt_text_count == 1 || entry.prompt_text_count % 5 == 0);
    // Raising the number outdates earlier requests. Other prompts leave it alone: if prompt 5 got
    // number 2, prompts 6 to 9 keep 2 and that request stays valid until prompt 10 makes it 3.
    if (result.should_generate) saturating_increment(entry.generation_seq);
    entry.updated_at = now;
    result.prompt_text_count = entry.prompt_text_count;
    result.prompt_texts_for_title = entry.recent_prompt_texts;
    result.generation_seq = entry.generation_seq;
    return true;
  }));
  return result;
}

Status set_auto_title(SessionTitleState& state, std::string_view session_id,
                      std::string_view title, std::uint64_t prompt_text_count, std::uint64_t now) {
  const std::string clipped = clip_title(title);
  if (clipped.empty()) return ok();
  return update_title_metadata(state, [&](SessionTitleFile& file) {
    SessionTitleEntry& entry = file.sessions[std::string(session_id)];
    if (entry.source == TitleSource::Manual) return false;
    entry.title = clipped;
    entry.last_title_prompt_count = prompt_text_count;
    entry.updated_at = now;
    return true;
  });
}

Status set_manual_title(SessionTitleState& state, std::string_view session_id,
                        std::string_view title, std::uint64_t now) {
  const std::string text = manual_title_text(title);
  if (text.empty()) return fail(std::string(kTitleEmpty));
  return update_title_metadata(state, [&](SessionTitleFile& file) {
    SessionTitleEntry& entry = file.sessions[std::string(session_id)];
    entry.title = text;
    // generation_seq is not raised here, so a job still running is turned away by its check of
    // source, not by its number.
    entry.source = TitleSource::Manual;
    entry.updated_at = now;
    return true;
  });
}

Result<SessionTitleFile> list_titles(SessionTitleState& state) {
  std::lock_guard lock(*state.lock);
  return read_title_metadata(state.file);
}

Result<std::optional<std::uint64_t>> store_generated_title(SessionTitleState& state,
                                                           std::string_view session_id,
                                                           std::string_view title,
                                                           std::uint64_t generation_seq,
                                                           std::uint64_t prompt_text_count,
                                                           std::uint64_t now) {
  const std::string clipped = clip_title(title);
  std::optional<std::uint64_t> stored_count;
  if (clipped.empty()) return stored_count;
  TRY(update_title_metadata(state, [&](SessionTitleFile& file) {
    // Uses find because operator[] would create an entry for a session that has none.
    auto found = file.sessions.find(std::string(session_id));
    if (found == file.sessions.end()) return false;
    SessionTitleEntry& entry = found->second;
    // A request with number 2 made at 5 prompts is still stored when the entry holds number 2 and
    // 7 prompts: last_title_prompt_count becomes 5 and the caller gets 7.
    if (entry.source == TitleSource::Manual || entry.generation_seq != generation_seq ||
        entry.prompt_text_count < prompt_text_count) {
      return false;
    }
    entry.title = clipped;
    entry.last_title_prompt_count = prompt_text_count;
    entry.updated_at = now;
    stored_count = entry.prompt_text_count;
    return true;
  }));
  return stored_count;
}

}  // namespace dravnel::session_titles
