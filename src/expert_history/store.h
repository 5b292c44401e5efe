#pragma once
// The per-conversation expert histories under one root, with one lock that serialises every
// history read, write, retirement and removal of retirements.
//
//   <root>/<sha256_hex(id)>/session.json     the history text, at most 64 MiB
//   <root>/<hex>/stage-<pid>-<n>             staging directory of a write (left when it failed)
//   <root>/deleted/stage-<pid>-<n>/<hex>     a retired conversation directory (retirement.h)
//
// Directories are created 0700 and files 0600: histories hold the user's message texts and paths.
// A change is lock -> load -> modify -> save -> unlock (update); when the load fails nothing is
// saved.
// Nothing here repairs an incomplete or damaged history: the texts tell the user.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "expert_history/history.h"
#include "utils/result.h"

namespace dravnel::expert_history {

// The store's refusals; each fails with ErrorCode::RecordRefused.
inline constexpr std::string_view kInvalidSessionIdentity = "Invalid expert session identity";
inline constexpr std::string_view kDirectoriesMustNotBeLinks =
    "Expert history directories must not be links";
inline constexpr std::string_view kHistoryIncomplete =
    "Expert history is incomplete; recovery is required";
inline constexpr std::string_view kInvalidHistoryFile = "Invalid expert history file";
inline constexpr std::string_view kHistoryDamaged =
    "Expert history is damaged; it was not overwritten";
inline constexpr std::string_view kIdentityMismatch = "Expert history identity mismatch";
inline constexpr std::string_view kCapacityExceeded = "Expert history capacity exceeded";

inline constexpr std::string_view kHistoryFileName = "session.json";
inline constexpr std::size_t kMaxHistoryBytes = 64u * 1024 * 1024;
inline constexpr std::size_t kMaxSessionIdBytes = 256;

class ExpertHistoryStore {
 public:
  explicit ExpertHistoryStore(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }
  // Held across a whole load-modify-save; never across a request to the agent.
  std::mutex& lock() { return mutex_; }

  // One change of a conversation's history under the lock: loads it, lets `change` modify it and
  // saves it. False, with `change` not called and nothing written, when the conversation has no
  // history yet. A failed load, change or save is the answer; nothing is saved unless the change
  // succeeded.
  Result<bool> update(std::string_view session_id,
                      const std::function<Status(ExpertSessionHistory&)>& change);

 private:
  std::filesystem::path root_;
  std::mutex mutex_;
};

// `<root>/<sha256_hex(id)>`; kInvalidSessionIdentity for an id of 0 or more than 256 bytes.
// Touches no file.
Result<std::filesystem::path> expert_session_dir(const std::filesystem::path& root,
                                                 std::string_view session_id);

// The path itself (links not followed) is a directory; kDirectoriesMustNotBeLinks when it is a
// link or anything else; the system's text when it cannot be examined (missing included).
Status require_real_directory(const std::filesystem::path& path);

// None when the conversation has no history yet (creates nothing); else the history or the
// texts above.
Result<std::optional<ExpertSessionHistory>> load_expert_history(const std::filesystem::path& root,
                                                                std::string_view session_id);
// load_expert_history under the store's lock.
Result<std::optional<ExpertSessionHistory>> load_expert_history_locked(ExpertHistoryStore& store,
                                                                       std::string_view session_id);

// Writes the history under its own sessionId, creating root and its directory as needed.
// kCapacityExceeded before any disk work when the text is over 64 MiB. Call with the lock held.
Status save_expert_history(const std::filesystem::path& root, const ExpertSessionHistory& history);

// The history's text written to `target` by staged_replace.
Status write_expert_history_file(const std::filesystem::path& target,
                                 const ExpertSessionHistory& history);

}  // namespace dravnel::expert_history
