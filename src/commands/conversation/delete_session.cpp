/*
 * Deletes a conversation at the agent and then clears what this side keeps for it. Checks that may
 * refuse run first, and the agent's deletion is the turning point: its failure is returned, while
 * failures in the later clean-up are at most logged, because the conversation is already gone. The
 * clean-up collects the conversation's directories from the tables before their entries vanish,
 * uses them to remove attachments and folders, and finally announces the deletion as an event. The
 * client slot is held from the checks to the end.
 */
#include "commands/conversation/delete_session.h"

#include <fmt/format.h>

#include "commands/agent/event_forwarder.h"
#include "conversations/attachments.h"
#include "conversations/history_retirement.h"
#include "conversations/owned_folders.h"
#include "conversations/runtime_directory.h"
#include "expert_history/store.h"
#include "utils/log.h"
#include "utils/text.h"
#include "vestomar/conversation_methods.h"

namespace dravnel::commands::conversation {
namespace {

namespace vm = ::dravnel::vestomar;

// Steps that may refuse; nothing has changed when one does.
Status check_deletable(const ConversationDeps& deps, const std::shared_ptr<vm::VestomarClient>& client,
                       const std::string& id, const std::string& rollout) {
  // The null test lets the remaining checks run without an agent, so a rollout mismatch is
  // reported ahead of the missing connection.
  if (client && vm::has_active_task(client->lifecycle(), id)) return fail(std::string(kStopExpertTaskFirst));
  auto history = expert_history::load_expert_history_locked(*deps.state->expert_history, id);
  // A history that cannot be loaded does not block the deletion. One that loads but names another
  // rollout does, since the id and the file would then belong to different conversations.
  if (!history) {
    log::warn(kLogTarget, "[expert] delete-session:history-unavailable session={} error={}", id, history.error());
  } else if (*history && (*history)->rollout_path != rollout) {
    return fail(std::string(kDeletionRolloutMismatch));
  }
  // Without an agent the conversation would survive at the agent and come back in the next list.
  if (!client) return fail(std::string(kConnectRuntimeFirst));
  return ok();
}

Status delete_at_agent(const ConversationDeps& deps, vm::VestomarClient& client, const std::string& id,
                       const std::string& rollout) {
  // The result rests on the delete request alone; a listener that cannot be removed is only
  // logged.
  if (auto removed = vm::remove_conversation_listener(client, id); !removed) {
    log::warn(kLogTarget, "[vestomar-command] delete-session:remove-listener-failed session={} error={}", id,
              removed.error());
  }
  auto deleted = vm::delete_conversation(client, id, rollout, deps.settings.agent_request_limit);
  if (!deleted) return fail(fmt::format(kDeleteSessionFailed, deleted.error()));
  return ok();
}

void remove_title_entry(const ConversationDeps& deps, const std::string& id) {
  if (!deps.remove_title_entry) {
    log::warn(kLogTarget, "[session-title] delete metadata skipped: no title store session={}", id);
    return;
  }
  if (auto removed = deps.remove_title_entry(id); !removed) {
    log::warn(kLogTarget, "[session-title] delete metadata failed session={} error={}", id, removed.error());
  }
}

// The bases can repeat, for example "/w", "/w", "/r" when the given and the runtime directory
// agree. `handled` makes that one removal in "/w" and one in "/r". A failure in one base does not
// stop the others.
void remove_attachments(const std::string& id, const std::vector<std::string>& bases) {
  std::vector<std::string> handled;
  for (const auto& base : bases) {
    if (std::find(handled.begin(), handled.end(), base) != handled.end()) continue;
    handled.push_back(base);
    if (auto removed = conversations::delete_attachment_owner_dir(base, id); !removed) {
      log::warn(kLogTarget, "[vestomar-command] delete-session: attachment cleanup failed session={} directory={} error={}",
                id, truncate_preview(base), removed.error());
    }
  }
}

// Shaped as a conversation event with its type under "msg". The turn id is empty because the
// deletion belongs to no turn.
OrderedJson session_deleted_payload(const std::string& id) {
  Json payload = Json::object();
  payload["conversationId"] = id;
  payload["msg"] = Json{{"type", kSessionDeleted}};
  payload["turnId"] = "";
  return to_ordered(payload);
}

}  // namespace

Status vestomar_delete_session(const ConversationDeps& deps, const std::string& session_id,
                               const std::string& rollout_path, const std::optional<std::string>& directory) {
  auto& state = *deps.state;
  const std::string& id = session_id;
  std::optional<std::string> rollout = path_text(rollout_path);
  // The caller's path wins; the recorded one is used only when path_text yields nothing from it.
  // This has to happen before the rollout entry is taken below.
  if (!rollout) rollout = lookup(state.rollout_paths, id);
  const std::string rollout_text = rollout.value_or(std::string());
  log::debug(kLogTarget, "[vestomar-command] delete-session:start session={} rollout={}", id,
             truncate_preview(rollout_text));

  auto slot = state.client_slot->lock();
  const std::shared_ptr<vm::VestomarClient> client = *slot;
  // Success also means that the client is not null, which the dereference on the next step relies
  // on.
  TRY(check_deletable(deps, client, id, rollout_text));
  TRY(delete_at_agent(deps, *client, id, rollout_text));

  // From here on the agent no longer has the conversation, so the remaining steps do not return an
  // error. Stopping halfway would leave entries for a conversation that no longer exists.
  state.expert_configurations->lock()->erase(id);
  if (auto retired = conversations::retire_expert_history(*state.expert_history, id, rollout_text); !retired) {
    log::warn(kLogTarget, "[expert] deleted conversation history retained: {}", retired.error());
  }
  // Takes the value out together with the entry, because the directory is still needed for the
  // folder clean-up below.
  const std::optional<std::string> runtime_dir = take(state.runtime_directories, id);
  take(state.workspace_directories, id);
  take(state.rollout_paths, id);
  state.background_conversations->lock()->erase(id);
  remove_title_entry(deps, id);

  const std::optional<std::string> recorded_cwd =
      rollout ? conversations::rollout_session_cwd(*state.rollout_cwd_cache, *rollout) : std::nullopt;
  // Attachments may lie under the directory the caller named, the one the agent ran in or the one
  // recorded in the rollout, so every one that is known is searched.
  std::vector<std::string> bases;
  for (const auto& base : {path_text(directory), runtime_dir, recorded_cwd}) {
    if (base) bases.push_back(*base);
  }
  remove_attachments(id, bases);
  conversations::remove_session_folder(deps.roots, bases, id);

  // Comes after the recorded directory was looked up, since that lookup goes through this cache
  // and could fill the entry again.
  if (rollout) state.rollout_cwd_cache->lock()->erase(*rollout);
  // The sink is optional. The event goes out after the clean-up, so a listener that reacts by
  // listing conversations does not meet the old table entries.
  if (deps.events) deps.events->emit(commands::agent::kVestomarEvent, session_deleted_payload(id));
  log::debug(kLogTarget, "[vestomar-command] delete-session:done session={}", id);
  return ok();
}

Status register_delete_session(CommandRegistry& registry, const ConversationDeps& deps) {
  return registry.add(std::string(kVestomarDeleteSession), RunMode::Spawned,
                      [deps](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        auto session_id = TRY(args.get<std::string>("sessionId"));
                        auto rollout_path = TRY(args.get<std::string>("rolloutPath"));
                        auto directory = TRY(args.get<std::optional<std::string>>("directory"));
                        TRY(vestomar_delete_session(deps, session_id, rollout_path, directory));
                        // The command answers true, not null; a refusal or a failed deletion
                        // leaves through TRY above.
                        return OrderedJson(true);
                      });
}

}  // namespace dravnel::commands::conversation
