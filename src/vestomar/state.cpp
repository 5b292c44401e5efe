/*
 * Builds the shared agent state from the home directory, or fails when none is given. Each table
 * gets its own guard and its own shared allocation, so a holder can keep one table alive without
 * the whole state.
 */
#include "vestomar/state.h"

namespace dravnel::vestomar {
namespace {

template <class T>
SharedGuarded<T> shared_guarded() {
  // A default SharedGuarded is a null pointer, so each such field of VestomarState has to be
  // filled in create() before it can be used.
  return std::make_shared<runtime::Guarded<T>>();
}

}  // namespace

Result<std::shared_ptr<VestomarState>> VestomarState::create(
    const std::optional<std::filesystem::path>& home) {
  if (!home) return fail(std::string(kNoHomeForSessions));
  auto state = std::make_shared<VestomarState>();
  // For the home /home/u this is /home/u/Dravnel/workspace/session-directories, while the expert
  // history goes under /home/u/.dravnel.
  state->sessions_root = *home / "Dravnel" / "workspace" / "session-directories";
  state->expert_history =
      std::make_shared<expert_history::ExpertHistoryStore>(*home / ".dravnel" / "expert-history");
  state->client_slot = shared_guarded<std::shared_ptr<VestomarClient>>();
  state->runtime_directories = shared_guarded<std::map<std::string, std::string>>();
  state->workspace_directories = shared_guarded<std::map<std::string, std::string>>();
  state->rollout_paths = shared_guarded<std::map<std::string, std::string>>();
  state->background_conversations = shared_guarded<std::set<std::string>>();
  state->title_jobs = shared_guarded<TitleJobQueue>();
  state->pending_approvals = shared_guarded<std::map<std::uint64_t, PendingApproval>>();
  state->client_weak = shared_guarded<std::weak_ptr<VestomarClient>>();
  state->rollout_cwd_cache = shared_guarded<std::map<std::string, std::optional<std::string>>>();
  state->expert_configurations =
      shared_guarded<std::map<std::string, experts::ExpertTaskConfiguration>>();
  state->last_user_message_cache = shared_guarded<std::map<std::string, LastUserMessageCacheEntry>>();
  return state;
}

}  // namespace dravnel::vestomar
