#pragma once
// Staging directories and the crash-safe replacement of a file through one of them.
//
// A staging directory is `stage-<pid>-<n>` inside its parent; n comes from one process-wide
// counter (starting at 0, advanced by every try, failed ones too) shared by history writes,
// retirements and the Skills package and catalog writes. The pid keeps processes apart; a name
// left by an earlier process with the same pid is skipped.
//
// staged_replace writes `<stage>/data.json`, flushes it to stable storage, moves it over the
// target with one rename (atomic: the target holds the old or the new bytes at every moment, never
// nothing), flushes the parent directory so the rename itself is durable, and removes the stage.
// A failure leaves the stage in place with what it holds and the target as it was.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "utils/result.h"

namespace dravnel {

inline constexpr std::string_view kStagingExhausted = "Unable to allocate expert staging directory";
inline constexpr std::string_view kInvalidCachePath = "Invalid cache path";
inline constexpr std::string_view kStagedDataName = "data.json";
inline constexpr std::string_view kStagingDirPrefix = "stage-";
inline constexpr int kStagingTries = 100;

// fsync, repeated while interrupted; the error is the OS error text.
Status sync_file(int fd);
// Flushes a directory so that renames and creations in it are durable. File systems that cannot
// flush a directory (EINVAL) count as flushed.
Status flush_directory(const std::filesystem::path& dir);

// Creates `parent` (with missing parents, 0700) and a new empty staging directory (0700) in it.
// Only "already exists" leads to another name; after kStagingTries taken names: kStagingExhausted.
Result<std::filesystem::path> allocate_staging_dir(const std::filesystem::path& parent);

// The counter value the next allocation will try (for tests and diagnostics).
std::uint64_t peek_staging_counter();

enum class StagedReplaceStep {
  StageAllocated,  // the staging directory exists, nothing written yet
  DataWritten,     // data.json written, not yet flushed
  DataFlushed,     // data.json on stable storage, target untouched
  Renamed,         // target replaced, directory not yet flushed
  DirectoryFlushed,
};

// Observes staged_replace between its steps. An error returned here stops the replacement at that
// point as a failing system call would (the stage stays); tests also end the process here to show
// what a crash leaves behind.
using StagedReplaceProbe = std::function<Status(StagedReplaceStep)>;

// Replaces the file at `target` by `bytes` (file mode 0600). A target without a directory part
// fails with kInvalidCachePath.
Status staged_replace(const std::filesystem::path& target, std::string_view bytes,
                      const StagedReplaceProbe& probe = {});

}  // namespace dravnel
