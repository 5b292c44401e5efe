/*
 * Turns the title file's JSON into a SessionTitleFile and back, and wraps both in a locked cycle
 * of read, edit and write. Reading goes from the path through parse_title_metadata to read_entry
 * for the conversations; writing builds ordered JSON that is indented and handed to
 * write_metadata_file. Changes go through update_title_metadata, the only function here that takes
 * the lock, so read_title_metadata and write_title_metadata leave locking to their caller.
 */
#include "session_titles/store.h"

namespace dravnel::session_titles {
namespace {

Result<SessionTitleEntry> read_entry(JsonNode node) {
  SessionTitleEntry entry;
  std::string source;
  TRY(read_record(node, "SessionTitleEntry",
                  {optional_field("title", entry.title), optional_field("source", source),
                   optional_field("promptTextCount", entry.prompt_text_count),
                   optional_field("lastTitlePromptCount", entry.last_title_prompt_count),
                   optional_field("recentPromptTexts", entry.recent_prompt_texts),
                   optional_field("generationSeq", entry.generation_seq),
                   optional_field("updatedAt", entry.updated_at)}));
  entry.source = source == kSourceManual ? TitleSource::Manual : TitleSource::Auto;
  // Trimmed on reading too, so a file holding more prompts than the limit shrinks in memory at
  // once and on disk with the next write.
  keep_recent_prompts(entry.recent_prompt_texts);
  return entry;
}

OrderedJson entry_json(const SessionTitleEntry& entry) {
  OrderedJson out = OrderedJson::object();
  out["title"] = entry.title;
  out["source"] = entry.source == TitleSource::Manual ? kSourceManual : kSourceAuto;
  out["promptTextCount"] = entry.prompt_text_count;
  out["lastTitlePromptCount"] = entry.last_title_prompt_count;
  out["recentPromptTexts"] = entry.recent_prompt_texts;
  out["generationSeq"] = entry.generation_seq;
  out["updatedAt"] = entry.updated_at;
  return out;
}

}  // namespace

void keep_recent_prompts(std::vector<std::string>& prompts) {
  // The early return also keeps the subtraction below in range: with three prompts, end() - 5
  // would lie before begin(). With seven, the first two are erased.
  if (prompts.size() <= kRecentPromptLimit) return;
  prompts.erase(prompts.begin(), prompts.end() - static_cast<std::ptrdiff_t>(kRecentPromptLimit));
}

Result<SessionTitleFile> parse_title_metadata(std::string_view text) {
  const auto document = TRY(StrictDocument::parse(text));
  SessionTitleFile file;
  std::uint32_t version = 0;
  TRY(read_record(JsonNode(document.root(), &document), "SessionTitleFile",
                  {field("version", version),
                   RecordField{.name = "sessions", .required = false, .read = [&](JsonNode node) {
                                 return read_id_map(node, file.sessions, read_entry);
                               }}}));
  // `version` must be present and readable, but its value is dropped: a file saying 3 is loaded as
  // version 1 and written back that way.
  file.version = kTitleFileVersion;
  return file;
}

Result<SessionTitleFile> read_title_metadata(const std::filesystem::path& path) {
  return read_metadata_file<SessionTitleFile>(path, kTitleFileTexts, parse_title_metadata);
}

OrderedJson title_metadata_json(const SessionTitleFile& file) {
  OrderedJson sessions = OrderedJson::object();
  for (const auto& [id, entry] : file.sessions) sessions[id] = entry_json(entry);
  OrderedJson out = OrderedJson::object();
  out["version"] = file.version;
  out["sessions"] = std::move(sessions);
  return out;
}

Status write_title_metadata(const std::filesystem::path& path, const SessionTitleFile& file) {
  return write_metadata_file(path, indented_json(title_metadata_json(file)), kTitleFileTexts);
}

Status update_title_metadata(SessionTitleState& state,
                             const std::function<bool(SessionTitleFile&)>& change) {
  // Held until the write has returned. `change` runs under it, so it must not call
  // update_title_metadata or remove_title_entry on the same state: std::mutex is not recursive.
  std::lock_guard lock(*state.lock);
  auto file = TRY(read_title_metadata(state.file));
  if (!change(file)) return ok();
  return write_title_metadata(state.file, file);
}

Status remove_title_entry(SessionTitleState& state, std::string_view session_id) {
  return update_title_metadata(state, [&](SessionTitleFile& file) {
    file.sessions.erase(std::string(session_id));
    return true;
  });
}

}  // namespace dravnel::session_titles
