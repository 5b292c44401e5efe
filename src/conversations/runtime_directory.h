#pragma once
// Where a conversation runs: the working directory recorded in its rollout file, the directory an
// agent's list item names, and the choice among the known candidates with the legacy fallback.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "conversations/session_directories.h"
#include "runtime/guarded.h"
#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::conversations {

// Rollout path (exact text) -> the working directory its session_meta record names, or none.
// Emptied at every agent start and stop.
using RolloutCwdCache = runtime::Guarded<std::map<std::string, std::optional<std::string>>>;

// The trimmed `payload.cwd` of the first "session_meta" record of the rollout (none when blank,
// missing or the file cannot be read). Lines that are not UTF-8 or not JSON are skipped. The
// answer, none included, is cached under the path; the lock is not held while the file is read.
std::optional<std::string> rollout_session_cwd(RolloutCwdCache& cache, std::string_view rollout_path);

// The first string among the item's `directory`, `cwd`, `workspacePath`, else `workspace.path`,
// trimmed; none when blank or when the item is not an object.
std::optional<std::string> item_directory(const Json& item);

struct RuntimeDirectory {
  std::string directory;
  bool fallback = false;  // a legacy directory made because no candidate survived
};

struct RuntimeCandidates {
  std::optional<std::string> rollout_path;
  std::optional<std::string> fallback_key;
  std::optional<std::string> requested;
  std::optional<std::string> last_known;
  const Json* item = nullptr;
};

// The first of: the requested directory, the item's directory, the rollout's recorded directory,
// the last-known directory, that is a directory that can be listed. Otherwise the legacy directory
// keyed by the rollout path, else the fallback key, else "legacy-session" (created).
Result<RuntimeDirectory> resolve_runtime_directory(const SessionRoots& roots, RolloutCwdCache& cache,
                                                   const RuntimeCandidates& candidates);

}  // namespace dravnel::conversations
