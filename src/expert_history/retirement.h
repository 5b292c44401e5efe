#pragma once
// Retired histories of deleted conversations:
//   <root>/deleted/stage-<pid>-<n>/<hex>
// One staging directory holds exactly one retired conversation directory, moved there whole with
// one rename, so the staging directory's modification time is the moment of that retirement.
// Retirements are removed only as whole staging directories once they are older than the
// retention. Both operations run under the store's lock.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "utils/result.h"

namespace dravnel::expert_history {

inline constexpr std::string_view kDeletedDirName = "deleted";
inline constexpr std::chrono::seconds kRetiredHistoryRetention{604800};  // 7 days
// Warning of a retirement that could not be removed; the scan goes on.
inline constexpr std::string_view kRetiredCleanupFailed =
    "[expert] retired history cleanup failed path={} error={}";

std::filesystem::path retired_histories_dir(const std::filesystem::path& root);

// Moves `session_dir` (the conversation directory `<root>/<hex>`, already checked to be a real
// directory) into a fresh staging directory under `<root>/deleted`, which is created (0700, no
// parents) when missing and must be a real directory. Returns the new location.
Result<std::filesystem::path> retire_session_dir(const std::filesystem::path& root,
                                                 const std::filesystem::path& session_dir);

// Removes every directory directly under `<root>/deleted` (links not followed) whose modification
// time lies more than `retention` before `now`, with everything in it. Files, links, entries with
// unreadable metadata or a time in the future stay. Does nothing when `<root>/deleted` is not a
// real directory or cannot be listed; a failed removal is logged as a warning and the scan goes on.
void remove_expired_retirements(const std::filesystem::path& root,
                                std::chrono::system_clock::time_point now,
                                std::chrono::seconds retention = kRetiredHistoryRetention);

}  // namespace dravnel::expert_history
