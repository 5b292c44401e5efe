#pragma once
// The title jobs' scratch folders: "session-title-jobs" beside the title store's file, with one
// "title-job-<ms>-<seq>-<n>" folder per job, in which the job's throw-away conversation runs.
// Every removal goes through remove_tree, which never follows a link.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "utils/result.h"

namespace dravnel::session_titles {

inline constexpr std::string_view kTitleJobsDirName = "session-title-jobs";
inline constexpr std::string_view kTitleJobDirPrefix = "title-job-";
inline constexpr int kTitleJobDirAttempts = 100;

inline constexpr std::string_view kCreateJobRootFailed = "Failed to create title job root {}: {}";
inline constexpr std::string_view kCreateJobDirFailed = "Failed to create title job directory {}: {}";
inline constexpr std::string_view kJobDirExhausted = "Failed to allocate a unique title job directory";
inline constexpr std::string_view kNotATitleJobDir =
    "Refusing to remove {}: not a title job folder directly inside the title jobs root";

// "session-title-jobs" in the folder of `title_file` ("." when the path has no folder).
std::filesystem::path session_title_jobs_root(const std::filesystem::path& title_file);

// Removes the whole root with everything below it (at agent start, when no job may run); a
// missing root is fine, any other failure is logged.
void remove_title_jobs_root(const std::filesystem::path& title_file);

// Creates the root (0700, with missing parents) and the first free "title-job-<ms>-<seq>-<n>"
// for n = 0 to 99 in it (0700). A name that exists in any form is skipped.
Result<std::filesystem::path> create_title_job_dir(const std::filesystem::path& root,
                                                   std::uint64_t millis, std::uint64_t generation_seq);

// Removes a job folder that an earlier run left behind. Only a real directory (not a link) that
// lies directly in `root` and is named "title-job-…" is removed, with everything below it; other
// paths fail with kNotATitleJobDir and nothing is touched. False when nothing was there.
Result<bool> remove_stale_title_job_dir(const std::filesystem::path& root,
                                        const std::filesystem::path& dir);

}  // namespace dravnel::session_titles
