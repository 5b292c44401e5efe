#pragma once
// The staging root "~/.dravnel/tmp-uploads": where pasted content waits until its conversation
// exists. Every call of get_tmp_upload_dir also sweeps the staging owner directories that have
// not been modified for seven days.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace dravnel::workspace_files {

inline constexpr std::string_view kTmpUploadsDirName = "tmp-uploads";
inline constexpr std::chrono::seconds kStagingMaxAge{604'800};

inline constexpr std::string_view kNoHomeDirectory = "Could not determine home directory";
inline constexpr std::string_view kCreateTmpUploadsFailed = "Failed to create tmp-uploads dir: {}";
inline constexpr std::string_view kStaleRemovalFailed =
    "[upload] failed to remove stale staging directory {}: {}";
inline constexpr std::string_view kUploadLogTarget = "dravnel::commands::upload";

// Creates the staging root (the data root 0700 when it is missing, the staging root 0777 before
// the umask), sweeps it as of `now` and answers its path. `data_root` is "~/.dravnel", absent
// when there is no home directory.
Result<std::string> get_tmp_upload_dir(const std::optional<std::filesystem::path>& data_root,
                                       std::chrono::system_clock::time_point now);

// Removes every real directory directly below the staging root's attachment root whose own
// modification time is at least kStagingMaxAge before `now` (whole seconds), never following a
// link. Links, plain files, entries modified in the future and an attachment root that is missing
// or reached through a link are left alone. A failed removal is logged and the sweep goes on.
void sweep_stale_staging(const std::filesystem::path& staging_root,
                         std::chrono::system_clock::time_point now);

}  // namespace dravnel::workspace_files
