/*
 * Replaces a file's contents so that a reader of the target path finds either the old bytes or the
 * new ones. The bytes go into a file in a fresh staging directory beside the target, are synced,
 * and are then renamed over it; syncing the parent directory afterwards makes the rename itself
 * durable. The order matters: renaming before the data is synced could leave the target name on
 * incomplete data after a crash.
 */
#include "utils/staged_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "utils/os_error.h"
#include "utils/paths.h"
#include "utils/unique_fd.h"

namespace dravnel {
namespace {

std::atomic<std::uint64_t> staging_counter{0};

// An unset probe lets each step pass; an error from a set one ends the replace at that step.
Status probe_at(const StagedReplaceProbe& probe, StagedReplaceStep step) {
  if (!probe) return ok();
  return probe(step);
}

Status write_staged_file(const std::filesystem::path& file, std::string_view bytes,
                         const StagedReplaceProbe& probe) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return fail(last_os_error_text());
  TRY(write_all(fd.get(), bytes));
  TRY(probe_at(probe, StagedReplaceStep::DataWritten));
  TRY(sync_file(fd.get()));
  return fd.close();
}

}  // namespace

Status sync_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(last_os_error_text());
  }
  return ok();
}

Status flush_directory(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(last_os_error_text());
  while (::fsync(fd.get()) != 0) {
    if (errno == EINVAL) return ok();  // the rename stands as it is there
    if (errno != EINTR) return fail(last_os_error_text());
  }
  return ok();
}

std::uint64_t peek_staging_counter() { return staging_counter.load(); }

Result<std::filesystem::path> allocate_staging_dir(const std::filesystem::path& parent) {
  if (std::error_code ec = paths::create_private_dirs(parent, 0700)) {
    return fail(error_code_text(ec));
  }
  const std::string name_start = std::string(kStagingDirPrefix) + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < kStagingTries; ++attempt) {
    // The pid keeps processes apart and the counter keeps calls within one process apart, so pid
    // 4120 with counter 7 ends in "4120-7"; a leftover directory of that name costs one attempt
    // and the next number is tried.
    const std::uint64_t n = staging_counter.fetch_add(1);
    auto stage = parent / (name_start + std::to_string(n));
    if (::mkdir(stage.c_str(), 0700) == 0) return stage;
    if (errno != EEXIST) return fail(last_os_error_text());
  }
  return fail(std::string(kStagingExhausted));
}

Status staged_replace(const std::filesystem::path& target, std::string_view bytes,
                      const StagedReplaceProbe& probe) {
  const auto parent = target.parent_path();
  if (parent.empty() || !target.has_filename()) return fail(std::string(kInvalidCachePath));
  const auto stage = TRY(allocate_staging_dir(parent));
  TRY(probe_at(probe, StagedReplaceStep::StageAllocated));
  const auto data = stage / kStagedDataName;
  TRY(write_staged_file(data, bytes, probe));
  TRY(probe_at(probe, StagedReplaceStep::DataFlushed));
  if (::rename(data.c_str(), target.c_str()) != 0) return fail(last_os_error_text());
  TRY(probe_at(probe, StagedReplaceStep::Renamed));
  TRY(flush_directory(parent));
  TRY(probe_at(probe, StagedReplaceStep::DirectoryFlushed));
  // The target is already in place, so a failed cleanup does not turn the replace into an error.
  std::error_code ignored;
  std::filesystem::remove_all(stage, ignored);
  return ok();
}

}  // namespace dravnel
