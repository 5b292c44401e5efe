/*
 * Deletes a conversation's history in two steps: a rename parks its directory under the deleted
 * directory, and a later scan erases what has been parked too long. The steps share no state but
 * the directories on disk, whose modification times give the age. Neither takes the store's lock
 * itself, so the caller must already hold it.
 */
#include "expert_history/retirement.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "utils/staged_write.h"
#include "expert_history/store.h"
#include "utils/log.h"
#include "utils/os_error.h"

namespace dravnel::expert_history {
namespace {

constexpr std::string_view kLogTarget = "dravnel::expert_history";

std::chrono::system_clock::time_point modification_time(const struct stat& st) {
  using namespace std::chrono;
  return system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

std::filesystem::path retired_histories_dir(const std::filesystem::path& root) {
  return root / kDeletedDirName;
}

Result<std::filesystem::path> retire_session_dir(const std::filesystem::path& root,
                                                 const std::filesystem::path& session_dir) {
  const auto deleted = retired_histories_dir(root);
  // EEXIST is normal after the first retirement, but it also comes back for a file or link of that
  // name, which the next check refuses.
  if (::mkdir(deleted.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_os_error_text());
  TRY(require_real_directory(deleted));
  const auto stage = TRY(allocate_staging_dir(deleted));
  const auto destination = stage / session_dir.filename();
  // When this fails the conversation stays where it was, and the empty staging directory goes in a
  // later scan once it is old enough.
  if (::rename(session_dir.c_str(), destination.c_str()) != 0) return fail(last_os_error_text());
  return destination;
}

void remove_expired_retirements(const std::filesystem::path& root,
                                std::chrono::system_clock::time_point now,
                                std::chrono::seconds retention) {
  const auto deleted = retired_histories_dir(root);
  if (!require_real_directory(deleted)) return;
  std::error_code ec;
  std::filesystem::directory_iterator entries(deleted, ec);
  if (ec) return;
  for (const auto end = std::filesystem::directory_iterator(); entries != end;
       entries.increment(ec)) {
    if (ec) break;
    const auto path = entries->path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const auto modified = modification_time(st);
    // The limit itself is still kept: with the default retention an age of 604800 seconds stays
    // and 604801 goes.
    if (modified > now || now - modified <= retention) continue;
    std::error_code removal;
    std::filesystem::remove_all(path, removal);
    if (removal) {
      log::warn(kLogTarget, kRetiredCleanupFailed, path.string(), error_code_text(removal));
    }
  }
}

}  // namespace dravnel::expert_history
