/*
 * Keeps message reactions in a JSON file, grouped by session id and then message id. Each
 * operation loads the whole file afresh, and each change alters the parsed copy and writes it all
 * back, so no reactions are cached in memory. The state's lock covers the complete cycle, which is
 * what keeps concurrent changes from overwriting one another. Ids are trimmed and checked before
 * the lock is taken, so a blank id fails without touching the file.
 */
#include "assistant_reactions/store.h"

#include <functional>

#include <fmt/format.h>

#include "utils/text.h"

namespace dravnel::assistant_reactions {
namespace {

using session_titles::read_id_map;

// The field readers capture the local entry by reference and fill it while read_record runs, so
// they must not be kept beyond that call.
Result<AssistantReactionEntry> read_entry(JsonNode node) {
  AssistantReactionEntry entry;
  TRY(read_record(node, "AssistantReactionEntry",
                  {RecordField{.name = "reaction",
                               .required = true,
                               .read = [&](JsonNode value) -> Status {
                                 entry.reaction = TRY(read_reaction(value));
                                 return ok();
                               }},
                   optional_field("updatedAt", entry.updated_at)}));
  return entry;
}

Result<AssistantReactionSession> read_session(JsonNode node) {
  AssistantReactionSession session;
  TRY(read_record(node, "AssistantReactionSession",
                  {RecordField{.name = "messages", .required = false, .read = [&](JsonNode value) {
                                 return read_id_map(value, session.messages, read_entry);
                               }}}));
  return session;
}

// Under the lock: read, change, write in every case.
Status update_reactions(AssistantReactionState& state,
                        const std::function<void(AssistantReactionFile&)>& change) {
  std::lock_guard lock(*state.lock);
  // A failed read returns before the write, so a file that cannot be parsed is left as it was.
  auto file = TRY(read_reaction_metadata(state.file));
  // The mutex is not recursive: a change function that called back into an operation on the same
  // state would deadlock.
  change(file);
  return write_reaction_metadata(state.file, file);
}

}  // namespace

Result<AssistantReaction> parse_reaction(std::string_view text) {
  // The match is exact, including case and surrounding spaces.
  if (text == kLike) return AssistantReaction::Like;
  if (text == kDislike) return AssistantReaction::Dislike;
  return fail(fmt::format("unknown variant `{}`, expected `{}` or `{}`", text, kLike, kDislike));
}

Result<AssistantReaction> read_reaction(JsonNode node) {
  std::string text;
  TRY(read_json(node, text));
  return parse_reaction(text);
}

std::string_view reaction_text(AssistantReaction reaction) {
  // Any value other than Like is written as a dislike, so a new enumerator needs its own branch
  // here and in parse_reaction.
  return reaction == AssistantReaction::Like ? kLike : kDislike;
}

Result<AssistantReactionFile> parse_reaction_metadata(std::string_view text) {
  // The nodes hold a pointer to the document, so it has to stay alive until read_record has
  // finished.
  const auto document = TRY(StrictDocument::parse(text));
  AssistantReactionFile file;
  TRY(read_record(JsonNode(document.root(), &document), "AssistantReactionFile",
                  {RecordField{.name = "sessions", .required = false, .read = [&](JsonNode node) {
                                 return read_id_map(node, file.sessions, read_session);
                               }}}));
  return file;
}

Result<AssistantReactionFile> read_reaction_metadata(const std::filesystem::path& path) {
  return session_titles::read_metadata_file<AssistantReactionFile>(path, kReactionFileTexts,
                                                                   parse_reaction_metadata);
}

OrderedJson reaction_metadata_json(const AssistantReactionFile& file) {
  // Starting from an explicit object makes an empty map come out as {} and not null. The ordered
  // type keeps "reaction" ahead of "updatedAt" in each record.
  OrderedJson sessions = OrderedJson::object();
  for (const auto& [session_id, session] : file.sessions) {
    OrderedJson messages = OrderedJson::object();
    for (const auto& [message_id, entry] : session.messages) {
      OrderedJson record = OrderedJson::object();
      record["reaction"] = reaction_text(entry.reaction);
      record["updatedAt"] = entry.updated_at;
      messages[message_id] = std::move(record);
    }
    sessions[session_id] = OrderedJson{{"messages", std::move(messages)}};
  }
  return OrderedJson{{"sessions", std::move(sessions)}};
}

Status write_reaction_metadata(const std::filesystem::path& path, const AssistantReactionFile& file) {
  return session_titles::write_metadata_file(
      path, session_titles::indented_json(reaction_metadata_json(file)), kReactionFileTexts);
}

Result<std::string> require_text(std::string_view value, std::string_view name) {
  // Only the ends are trimmed, so " s1 " and "s1" name the same session while inner spaces still
  // count. The view points into the caller's text, hence the copy on return.
  const std::string_view trimmed = trim_unicode(value);
  if (trimmed.empty()) return fail(fmt::format(kRequiredFormat, name));
  return std::string(trimmed);
}

Result<AssistantReactionFile> list_reactions(AssistantReactionState& state) {
  // Taking the same lock keeps a listing from reading while a change in this process is halfway
  // through its write.
  std::lock_guard lock(*state.lock);
  return read_reaction_metadata(state.file);
}

Status set_reaction(AssistantReactionState& state, std::string_view session_id,
                    std::string_view message_id, AssistantReaction reaction, std::uint64_t now) {
  const auto session = TRY(require_text(session_id, kSessionIdName));
  const auto message = TRY(require_text(message_id, kMessageIdName));
  return update_reactions(state, [&](AssistantReactionFile& file) {
    // Indexing creates the session and message when absent, and otherwise replaces both the
    // reaction and its time, leaving one reaction per message.
    file.sessions[session].messages[message] = {reaction, now};
  });
}

Status clear_reaction(AssistantReactionState& state, std::string_view session_id,
                      std::string_view message_id) {
  const auto session = TRY(require_text(session_id, kSessionIdName));
  const auto message = TRY(require_text(message_id, kMessageIdName));
  return update_reactions(state, [&](AssistantReactionFile& file) {
    // Uses find because indexing would add an empty session for an unknown id.
    auto found = file.sessions.find(session);
    if (found == file.sessions.end()) return;
    found->second.messages.erase(message);
    // Drops a session with its last reaction: clearing m1 from a session holding m1 and m2 keeps
    // it, and clearing m2 next removes it.
    if (found->second.messages.empty()) file.sessions.erase(found);
  });
}

Status delete_session_reactions(AssistantReactionState& state, std::string_view session_id) {
  const auto session = TRY(require_text(session_id, kSessionIdName));
  // Erasing an unknown session changes nothing and still succeeds, though the file is rewritten.
  return update_reactions(state, [&](AssistantReactionFile& file) { file.sessions.erase(session); });
}

}  // namespace dravnel::assistant_reactions
