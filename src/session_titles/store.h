#pragma once
// "session-metadata.json": the titles of the conversations and the bookkeeping that decides when
// a title is generated.
//
//   {"version": 1, "sessions": {"<conversation id>": {"title", "source", "promptTextCount",
//    "lastTitlePromptCount", "recentPromptTexts", "generationSeq", "updatedAt"}}}
//
// Read strictly (a repeated member or id, a number that is negative, fractional or out of range,
// or a missing `version` fail) and then normalised: version 1, any source other than "manual" is
// "auto", the last five prompts kept. A file that cannot be read or parsed makes every title
// operation fail and is never rewritten. Callers of read and write hold the state's lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "session_titles/metadata_file.h"
#include "session_titles/state.h"
#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::session_titles {

inline constexpr std::string_view kSessionMetadataFileName = "session-metadata.json";
inline constexpr std::uint32_t kTitleFileVersion = 1;
inline constexpr std::size_t kRecentPromptLimit = 5;
inline constexpr std::string_view kSourceAuto = "auto";
inline constexpr std::string_view kSourceManual = "manual";

inline constexpr std::string_view kTitleReadFailed = "Failed to read session title metadata {}: {}";
inline constexpr std::string_view kTitleParseFailed = "Failed to parse session title metadata {}: {}";
inline constexpr std::string_view kTitleCreateDirectoryFailed =
    "Failed to create session title metadata directory {}: {}";
inline constexpr std::string_view kTitleCreateTempFailed =
    "Failed to create session title metadata temp file {}: {}";
inline constexpr std::string_view kTitleWriteTempFailed =
    "Failed to write session title metadata temp file {}: {}";
inline constexpr std::string_view kTitleFlushTempFailed =
    "Failed to flush session title metadata temp file {}: {}";
inline constexpr std::string_view kTitleReplaceFailed = "Failed to replace session title metadata {}: {}";

inline constexpr MetadataFileTexts kTitleFileTexts{
    .default_name = kSessionMetadataFileName,
    .read_failed = kTitleReadFailed,
    .parse_failed = kTitleParseFailed,
    .create_directory_failed = kTitleCreateDirectoryFailed,
    .create_temp_failed = kTitleCreateTempFailed,
    .write_temp_failed = kTitleWriteTempFailed,
    .flush_temp_failed = kTitleFlushTempFailed,
    .replace_failed = kTitleReplaceFailed,
};

enum class TitleSource { Auto, Manual };

struct SessionTitleEntry {
  std::string title;
  TitleSource source = TitleSource::Auto;
  std::uint64_t prompt_text_count = 0;       // non-blank prompts recorded
  std::uint64_t last_title_prompt_count = 0; // the count the current automatic title was made for
  std::vector<std::string> recent_prompt_texts;  // oldest first, at most five
  std::uint64_t generation_seq = 0;          // title generations requested
  std::uint64_t updated_at = 0;              // milliseconds since 1970
};

struct SessionTitleFile {
  std::uint32_t version = kTitleFileVersion;
  std::map<std::string, SessionTitleEntry> sessions;
};

// Drops the oldest prompts until at most kRecentPromptLimit remain.
void keep_recent_prompts(std::vector<std::string>& prompts);

// The file's text read and normalised; parse errors carry no path.
Result<SessionTitleFile> parse_title_metadata(std::string_view text);
// No file, or a blank one, is the default file (nothing is created).
Result<SessionTitleFile> read_title_metadata(const std::filesystem::path& path);
Status write_title_metadata(const std::filesystem::path& path, const SessionTitleFile& file);
// {version, sessions}, members in the file's order.
OrderedJson title_metadata_json(const SessionTitleFile& file);

// Under the state's lock: read, let `change` edit the file, write when it returns true. The read
// and write failures are returned; `change` runs only on a readable file.
Status update_title_metadata(SessionTitleState& state,
                             const std::function<bool(SessionTitleFile&)>& change);

// Drops the conversation's entry and writes the file in every case (a missing file is created
// holding the default content). Takes the lock itself; also used by conversation deletion.
Status remove_title_entry(SessionTitleState& state, std::string_view session_id);

}  // namespace dravnel::session_titles
