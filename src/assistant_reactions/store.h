#pragma once
// "assistant-reactions.json": the user's like or dislike of assistant messages.
//
//   {"sessions": {"<conversation id>": {"messages": {"<message id>":
//     {"reaction": "like" | "dislike", "updatedAt": <ms>}}}}}
//
// Read strictly (a missing or unknown `reaction`, a repeated member or id, an `updatedAt` that is
// no unsigned integer fail; a missing `updatedAt` reads as 0), written like the title store. A
// file that cannot be read or parsed makes every reaction operation fail and is never rewritten.
// Ids are trimmed; a blank id fails before anything is read, the session id checked first.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "assistant_reactions/state.h"
#include "session_titles/metadata_file.h"
#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::assistant_reactions {

inline constexpr std::string_view kAssistantReactionsFileName = "assistant-reactions.json";
inline constexpr std::string_view kLike = "like";
inline constexpr std::string_view kDislike = "dislike";
inline constexpr std::string_view kRequiredFormat = "{} is required";
inline constexpr std::string_view kSessionIdName = "sessionId";
inline constexpr std::string_view kMessageIdName = "messageId";

inline constexpr std::string_view kReactionReadFailed = "Failed to read assistant reaction metadata {}: {}";
inline constexpr std::string_view kReactionParseFailed =
    "Failed to parse assistant reaction metadata {}: {}";
inline constexpr std::string_view kReactionCreateDirectoryFailed =
    "Failed to create assistant reaction metadata directory {}: {}";
inline constexpr std::string_view kReactionCreateTempFailed =
    "Failed to create assistant reaction metadata temp file {}: {}";
inline constexpr std::string_view kReactionWriteTempFailed =
    "Failed to write assistant reaction metadata temp file {}: {}";
inline constexpr std::string_view kReactionFlushTempFailed =
    "Failed to flush assistant reaction metadata temp file {}: {}";
inline constexpr std::string_view kReactionReplaceFailed =
    "Failed to replace assistant reaction metadata {}: {}";

inline constexpr session_titles::MetadataFileTexts kReactionFileTexts{
    .default_name = kAssistantReactionsFileName,
    .read_failed = kReactionReadFailed,
    .parse_failed = kReactionParseFailed,
    .create_directory_failed = kReactionCreateDirectoryFailed,
    .create_temp_failed = kReactionCreateTempFailed,
    .write_temp_failed = kReactionWriteTempFailed,
    .flush_temp_failed = kReactionFlushTempFailed,
    .replace_failed = kReactionReplaceFailed,
};

enum class AssistantReaction { Like, Dislike };

struct AssistantReactionEntry {
  AssistantReaction reaction = AssistantReaction::Like;
  std::uint64_t updated_at = 0;
};

struct AssistantReactionSession {
  std::map<std::string, AssistantReactionEntry> messages;
};

struct AssistantReactionFile {
  std::map<std::string, AssistantReactionSession> sessions;
};

// "like" or "dislike"; anything else fails with the text an argument decoder gives.
Result<AssistantReaction> parse_reaction(std::string_view text);
std::string_view reaction_text(AssistantReaction reaction);
// A reaction given as a JSON text (a stored entry or a command argument).
Result<AssistantReaction> read_reaction(JsonNode node);

Result<AssistantReactionFile> parse_reaction_metadata(std::string_view text);
// No file, or a blank one, is the empty file (nothing is created).
Result<AssistantReactionFile> read_reaction_metadata(const std::filesystem::path& path);
Status write_reaction_metadata(const std::filesystem::path& path, const AssistantReactionFile& file);
OrderedJson reaction_metadata_json(const AssistantReactionFile& file);

// The value trimmed, or "{name} is required" when nothing is left.
Result<std::string> require_text(std::string_view value, std::string_view name);

// The four operations of the reaction commands; `now` is the change's time in milliseconds.
Result<AssistantReactionFile> list_reactions(AssistantReactionState& state);
// Replaces the message's entry.
Status set_reaction(AssistantReactionState& state, std::string_view session_id,
                    std::string_view message_id, AssistantReaction reaction, std::uint64_t now);
// Removes the entry, and the session when nothing is left of it; writes in every case.
Status clear_reaction(AssistantReactionState& state, std::string_view session_id,
                      std::string_view message_id);
// Removes the session; writes in every case.
Status delete_session_reactions(AssistantReactionState& state, std::string_view session_id);

}  // namespace dravnel::assistant_reactions
