#pragma once
// File-system checks and removals shared by every module of the Skills files. Nothing here
// follows a symbolic link where a directory is expected.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <string_view>
#include <sys/stat.h>

#include "utils/result.h"
#include "utils/staged_write.h"

namespace dravnel::expert_skills {

inline constexpr std::string_view kSharedDirectoryIsLink =
    "Shared expert directories must not be symbolic links";

// Mode asked for the directories of Skills (the agent reads them); the umask applies.
inline constexpr unsigned kSharedDirectoryMode = 0777;

// The path itself (links not followed) must be a directory: an error examining it fails with its
// text; a link, a file or anything else fails with kSharedDirectoryIsLink.
Status require_shared_directory(const std::filesystem::path& path);

// Creates the path with its parents when it cannot be examined (following links), then
// require_shared_directory.
Status ensure_shared_directory(const std::filesystem::path& path);

// A missing path is no error; a directory goes with its whole tree (links inside are removed, not
// followed), anything else as a file.
Status remove_path(const std::filesystem::path& path);

// lstat: nullopt when nothing is there (ENOENT, ENOTDIR), the error text for other failures.
Result<std::optional<struct stat>> examine_no_follow(const std::filesystem::path& path);

// Creates `dir` with its missing parents, kSharedDirectoryMode for the ones it makes.
Status create_shared_dirs(const std::filesystem::path& dir);

// Renames `from` to `to`; the error is the system's text.
Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates an empty marker file (truncating one that exists) and flushes it and its directory, so
// that the marker is on disk before any later rename.
Status create_empty_file(const std::filesystem::path& path);

// Flushes a directory's entries (renames into or out of it) to stable storage.
using ::dravnel::flush_directory;

// The entry names of a directory (without "." and ".."), sorted; the system's text when it cannot
// be listed.
Result<std::vector<std::string>> list_directory(const std::filesystem::path& dir);

// Best-effort removal whose failure only matters to the next run.
void remove_path_quietly(const std::filesystem::path& path);

}  // namespace dravnel::expert_skills
