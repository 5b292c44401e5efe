/*
 * Resumes a conversation at the running agent from its rollout file and rebuilds what this side
 * knows about it. The checks come first, then the directories are resolved, and only after the
 * agent has accepted the resume are the bindings recorded and the event subscription replaced. The
 * client slot stays locked throughout, so a command that needs the slot cannot change or use the
 * client between the check and the new subscription. A failure before the agent's answer leaves
 * the recorded bindings as they were.
 */
#include "commands/conversation/activate_session.h"

#include <set>

#include "conversations/runtime_directory.h"
#include "utils/log.h"
#include "utils/text.h"
#include "vestomar/base_instructions.h"
#include "vestomar/conversation_methods.h"

namespace dravnel::commands::conversation {
namespace {

namespace vm = ::dravnel::vestomar;

// Ids recorded for the rollout, compared byte for byte.
std::vector<std::string> ids_with_rollout(const TextMap& rollouts, const std::string& path) {
  // More than one id can be recorded for the same rollout, so all matches are collected. The ids
  // are copied, so callers can use them without the table.
  std::vector<std::string> ids;
  for (const auto& [id, rollout] : *rollouts->lock()) {
    if (rollout == path) ids.push_back(id);
  }
  return ids;
}

// Looks at every id recorded for the rollout, since a task under any of them rules out a resume.
// The task check comes first: a conversation that is active and also has an expert configuration
// is refused as active.
Status check_reactivation(vm::VestomarState& state, vm::VestomarClient& client, const std::string& path) {
  for (const auto& id : ids_with_rollout(state.rollout_paths, path)) {
    if (vm::has_active_task(client.lifecycle(), id)) return fail(std::string(kCannotReactivateActive));
  }
  // The configured ids are copied out first so that the configuration table and the rollout table
  // are not locked together.
  std::set<std::string> configured;
  for (const auto& [id, configuration] : *state.expert_configurations->lock()) configured.insert(id);
  for (const auto& id : ids_with_rollout(state.rollout_paths, path)) {
    if (configured.contains(id)) return fail(std::string(kUseExpertConfiguration));
  }
  return ok();
}

// Ends the subscription the conversation had before, if any; the outcome does not matter.
void drop_old_subscription(const ConversationDeps& deps, vm::VestomarClient& client, const std::string& id) {
  std::string subscription;
  {
    // The inner block releases the listener table before the request below, which may wait for the
    // agent up to the request limit. The subscription text is moved out before erase destroys its
    // entry.
    auto listeners = client.listeners().lock();
    auto found = listeners->find(id);
    if (found == listeners->end()) return;
    subscription = std::move(found->second);
    listeners->erase(found);
  }
  // An entry with an empty subscription is erased above, but there is nothing to name in a request
  // to the agent.
  if (subscription.empty()) return;
  Json params = Json::object();
  params["subscriptionId"] = subscription;
  // The listener is gone on this side either way; a failed removal only leaves the agent sending
  // events nobody reads.
  if (auto removed = vm::request_within(client, vm::kRemoveConversationListener, std::move(params),
                                        deps.settings.agent_request_limit);
      !removed) {
    log::warn(kLogTarget, "[vestomar-command] remove-listener:failed subscription={} error={}",
              subscription, removed.error());
  }
}

// Returns a pointer into `result`, valid only while that value lives and is unchanged. Null covers
// an answer that is no object and an id that is missing, not a string or empty.
const std::string* conversation_id_of(const Json& result) {
  if (!result.is_object()) return nullptr;
  auto found = result.find("conversationId");
  if (found == result.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) return nullptr;
  return &found->get_ref<const std::string&>();
}

}  // namespace

Result<OrderedJson> vestomar_activate_session(const ConversationDeps& deps, const std::string& path,
                                              const std::optional<std::string>& directory) {
  auto& state = *deps.state;
  const std::optional<std::string> requested = path_text(directory);
  log::debug(kLogTarget, "[vestomar-command] activate-session:start rollout={} directory={}", truncate_preview(path),
             or_none(requested));
  log::debug(kLogTarget, "[vestomar-command] resume-internal:start rollout={} requested_directory={}",
             truncate_preview(path), or_none(requested));
  auto slot = state.client_slot->lock();
  auto client = TRY(running_client(*slot));
  TRY(check_reactivation(state, *client, path));

  // Without a requested directory there is no bound one, and a requested directory may also turn
  // out not to be a bound workspace. Both cases leave the choice to the resolver.
  const std::optional<std::string> bound =
      requested ? conversations::bound_workspace_directory(deps.roots, *requested) : std::nullopt;
  const auto runtime = TRY(conversations::resolve_runtime_directory(
      deps.roots, *state.rollout_cwd_cache, {.rollout_path = path, .requested = bound}));
  // With "/w/app" bound, the workspace is "/w/app". With nothing bound and a runtime directory of
  // "/w/old", it is "/w/old" too.
  const std::string workspace = bound.value_or(runtime.directory);
  log::debug(kLogTarget, "[directory-compat] resume rollout={} requested={} fallback={} runtime={} bound={}",
             truncate_preview(path), or_none(requested), runtime.fallback ? "yes" : "no", runtime.directory,
             workspace);

  vm::NewConversationParams overrides;
  overrides.cwd = runtime.directory;
  overrides.approval_policy = std::string(kOnRequest);
  // Gets the bound workspace only when there is one, not the fallback in `workspace`. The view
  // points into `bound`, which outlives the call.
  overrides.base_instructions = vm::build_base_instructions(
      runtime.directory, bound ? std::optional<std::string_view>(*bound) : std::nullopt, deps.settings.home);
  auto result = vm::resume_conversation(*client, path, overrides, deps.settings.agent_request_limit);
  if (!result) {
    log::debug(kLogTarget, "[vestomar-command] resume-internal:resume-failed rollout={} error={}",
               truncate_preview(path), result.error());
    return fail(std::move(result).error());
  }

  // Stays empty when the answer carries no usable id. Recording and subscribing are then skipped,
  // and the agent's answer is still returned.
  std::string id;
  if (const std::string* resumed = conversation_id_of(*result)) {
    id = *resumed;
    record(state.runtime_directories, id, runtime.directory);
    record(state.workspace_directories, id, workspace);
    if (auto trimmed = path_text(path)) record(state.rollout_paths, id, *trimmed);
    // Removes whatever listener is recorded under the id, so it must run before the new
    // subscription is added, or it would take that one away.
    drop_old_subscription(deps, *client, id);
    // Without a subscription the conversation's events would not arrive, so this failure fails the
    // command, unlike a failed removal of the old one. The bindings recorded above stay.
    if (auto subscribed = vm::add_conversation_listener(*client, id); !subscribed) {
      log::debug(kLogTarget, "[vestomar-command] resume-internal:rebind-failed session={} error={}", id,
                 subscribed.error());
      return fail(std::move(subscribed).error());
    }
  }
  if (result->is_object()) {
    (*result)["directory"] = workspace;
    (*result)["rolloutPath"] = path;
    // Erasing a key that is absent does nothing, so no check is needed.
    result->erase("workspacePath");
    result->erase("workspace");
  }
  log::debug(kLogTarget,
             "[vestomar-command] resume-internal:done session={} rollout={} runtime={} bound={} fallback={}", id,
             truncate_preview(path), runtime.directory, workspace, runtime.fallback ? "yes" : "no");
  return to_ordered(*result);
}

Status register_activate_session(CommandRegistry& registry, const ConversationDeps& deps) {
  return registry.add(std::string(kVestomarActivateSession), RunMode::Spawned,
                      [deps](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        auto path = TRY(args.get<std::string>("path"));
                        auto directory = TRY(args.get<std::optional<std::string>>("directory"));
                        return vestomar_activate_session(deps, path, directory);
                      });
}

}  // namespace dravnel::commands::conversation
