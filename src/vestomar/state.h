#pragma once

#include <string_view>
// The agent state shared by the commands: the slot of the running client and the per-run tables.
//
// Lock order: a command that uses the agent takes the client slot first and may hold it for its
// whole run; under it, it takes at most one table lock at a time, each released before the next.
// The weak link, the rollout-cwd cache and the last-user-message cache are short locks never held
// across a wait.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "experts/task_configuration.h"
#include "expert_history/store.h"
#include "runtime/guarded.h"
#include "utils/json.h"
#include "utils/result.h"
#include "vestomar/routed_server_request.h"

namespace dravnel::vestomar {

// The refusal of every command that needs the agent while no client is in the slot.
inline constexpr std::string_view kVestomarNotStarted = "Vestomar not started";

class VestomarClient;

// A title job is named by (sessionId, generationSeq).
using TitleJobKey = std::pair<std::string, std::uint64_t>;

struct TitleJob {
  TitleJobKey key;
  std::vector<std::string> prompt_texts;
  std::uint64_t prompt_text_count = 0;
};

struct TitleJobQueue {
  std::deque<TitleJob> waiting;
  std::set<TitleJobKey> running;
};

// What the last user-message scan of a rollout found, and the file's state when it looked.
struct LastUserMessageCacheEntry {
  std::optional<std::int64_t> modified_nanos;
  std::uint64_t size = 0;
  Json timestamp;  // the chosen timestamp value as written (a string or a number); null: none
};

template <class T>
using SharedGuarded = std::shared_ptr<runtime::Guarded<T>>;

struct VestomarState {
  std::filesystem::path sessions_root;
  std::shared_ptr<expert_history::ExpertHistoryStore> expert_history;
  SharedGuarded<std::shared_ptr<VestomarClient>> client_slot;
  SharedGuarded<std::map<std::string, std::string>> runtime_directories;
  SharedGuarded<std::map<std::string, std::string>> workspace_directories;
  SharedGuarded<std::map<std::string, std::string>> rollout_paths;
  SharedGuarded<std::set<std::string>> background_conversations;
  SharedGuarded<TitleJobQueue> title_jobs;
  SharedGuarded<std::map<std::uint64_t, PendingApproval>> pending_approvals;
  SharedGuarded<std::weak_ptr<VestomarClient>> client_weak;
  SharedGuarded<std::map<std::string, std::optional<std::string>>> rollout_cwd_cache;
  SharedGuarded<std::map<std::string, experts::ExpertTaskConfiguration>> expert_configurations;
  SharedGuarded<std::map<std::string, LastUserMessageCacheEntry>> last_user_message_cache;

  // Home-based paths; fails with "Could not determine home directory for managed sessions" or
  // "Could not determine expert history directory". Creates nothing on disk.
  static Result<std::shared_ptr<VestomarState>> create(
      const std::optional<std::filesystem::path>& home);
};

inline constexpr std::string_view kNoHomeForSessions =
    "Could not determine home directory for managed sessions";
inline constexpr std::string_view kNoHomeForExpertHistory =
    "Could not determine expert history directory";

}  // namespace dravnel::vestomar
