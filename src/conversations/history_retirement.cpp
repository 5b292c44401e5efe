/*
 * Moves a session's expert history out of the live store once its ownership is checked. The
 * directory is derived from the session id, both levels are verified on disk, the history is
 * loaded to compare its rollout path, and only then is the directory handed to retire_session_dir.
 */
#include "conversations/history_retirement.h"

#include <sys/stat.h>

#include <mutex>

#include "expert_history/retirement.h"
#include "utils/log.h"

namespace dravnel::conversations {
namespace {

constexpr std::string_view kHistoryLogTarget = "dravnel::expert_history";

// Uses lstat so that a dangling link counts as existing and reaches the real-directory check
// instead of passing for "nothing to do".
bool exists_without_following(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Status retire_expert_history(expert_history::ExpertHistoryStore& store, std::string_view session_id,
                             std::string_view rollout_path) {
  // Held until return, so the checks and the move form one step for others that take this lock.
  std::lock_guard lock(store.lock());
  const auto& root = store.root();
  const auto dir = TRY(expert_history::expert_session_dir(root, session_id));
  if (!exists_without_following(root) || !exists_without_following(dir)) return ok();
  TRY(expert_history::require_real_directory(root));
  TRY(expert_history::require_real_directory(dir));
  auto history = expert_history::load_expert_history(root, session_id);
  if (!history) {
    log::warn(kHistoryLogTarget, "[expert] retiring unreadable history session={} error={}", session_id,
              history.error());
  } else if (*history && (*history)->rollout_path != rollout_path) {
    return fail(std::string(kRetirementOwnershipMismatch));
  }
  TRY(expert_history::retire_session_dir(root, dir));
  return ok();
}

}  // namespace dravnel::conversations
