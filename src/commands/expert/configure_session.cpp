/*
 * Hands a conversation over to an expert task by resuming it in the agent with the expert
 * instructions added to its base instructions. The request is checked on its own first, then,
 * under the client slot, against the conversation's maps, expert history and configuration table.
 * The table entry is written before the agent conversation is changed and marked complete only
 * after the resumed conversation has kept its id and has a listener again. A failure between the
 * two leaves an incomplete entry, which decides how a later retry is answered.
 */
#include "commands/expert/configure_session.h"

#include "commands/expert/bound_history.h"
#include "commands/conversation/conversation_deps.h"
#include "commands/expert/configuration_rules.h"
#include "commands/agent/interrupt.h"
#include "dravnel_config/config_file.h"
#include "expert_history/store.h"
#include "expert_skills/fingerprint.h"
#include "experts/expert_json.h"
#include "utils/log.h"
#include "vestomar/base_instructions.h"
#include "vestomar/conversation_methods.h"

namespace dravnel::commands::expert {
namespace {

namespace vm = ::dravnel::vestomar;
using commands::conversation::lookup;
using experts::ExpertTaskConfiguration;

// Both ends are inclusive and the size is in bytes, not characters: 43 three-byte UTF-8 characters
// make 129 bytes, one too many for a configuration id.
bool within(std::string_view text, std::size_t min, std::size_t max) {
  return text.size() >= min && text.size() <= max;
}

Status validate(const ConfigureExpertArgs& args) {
  // The size limit stands before the block check so that an oversized text is never parsed.
  // Instructions have no minimum here because the block check already refuses an empty text.
  const bool valid = within(args.configuration_id, 1, kMaxConfigurationIdBytes) &&
                     within(args.logical_turn_id, 1, kMaxConfigurationIdBytes) &&
                     within(args.account, 1, kMaxAccountBytes) &&
                     args.instructions.size() <= kMaxInstructionsBytes &&
                     validate_expert_instructions(args.instructions);
  if (!valid) return fail(std::string(kInvalidConfiguration));
  return ok();
}

// The expert must be one of the prepared catalog in every member.
Status check_in_catalog(expert_skills::ExpertSkillsState& skills, const experts::Expert& expert) {
  auto catalog = skills.prepared_catalog.lock();
  // A missing catalog is told apart from an empty one, which runs through the loop and ends as an
  // expert not in the catalog.
  if (!*catalog) return fail(std::string(kSkillsNotReady));
  const std::string wanted = expert_skills::expert_fingerprint(expert);
  for (const auto& entry : **catalog) {
    if (expert_skills::expert_fingerprint(entry) == wanted) return ok();
  }
  return fail(std::string(kExpertNotInCatalog));
}

// Loads the conversation's history, creating and saving a new one on first configuration.
Result<expert_history::ExpertSessionHistory> history_for(vm::VestomarState& state, const std::string& id,
                                                         const std::string& rollout) {
  auto& store = *state.expert_history;
  // Held across load and save, so two callers cannot both find no history and each write a new
  // one. It is released on return, before the caller locks the configuration table.
  std::lock_guard lock(store.lock());
  auto loaded = TRY(expert_history::load_expert_history(store.root(), id));
  if (!loaded) {
    auto created = expert_history::new_expert_history(id, rollout);
    TRY(expert_history::save_expert_history(store.root(), created));
    return created;
  }
  // The attempts hold offsets into one particular rollout file, so a history that names another
  // file cannot be used for this conversation.
  if (loaded->rollout_path != rollout) return fail(std::string(kHistoryOfAnotherConversation));
  return std::move(*loaded);
}

// The outcomes that are not refusals; refusals travel as the error of the Result. AlreadyDone lets
// the caller answer success without resuming the conversation again.
enum class Reuse { Proceed, AlreadyDone };

// The reuse checks against the conversation's entry; the table is locked by the caller.
Result<Reuse> check_reuse(const std::map<std::string, ExpertTaskConfiguration>& table, const std::string& id,
                          const ConfigureExpertArgs& args, const std::string& digest) {
  auto found = table.find(id);
  if (found == table.end()) return Reuse::Proceed;
  const auto& entry = found->second;
  // Tested before the configuration id, so another account is refused even when it brings a new
  // id.
  if (entry.account != args.account) return fail(std::string(kSessionOfAnotherAccount));
  // A new id may replace the entry whether or not the earlier handoff completed; this is the way
  // out of an incomplete one.
  if (entry.configuration_id != args.configuration_id) return Reuse::Proceed;
  // The digest also covers the model, so the same request sent again after the configured model
  // changed counts as different contents.
  if (entry.digest != digest) return fail(std::string(kConfigurationIdReused));
  if (entry.handoff_complete) return Reuse::AlreadyDone;
  return fail(std::string(kConfigurationIncomplete));
}

// The previous attempt's rollout range decides whether this configuration may follow it.
Status check_continuation(const expert_history::ExpertSessionHistory& history, const ConfigureExpertArgs& args) {
  if (history.attempts.empty()) {
    if (args.continuation) return fail(std::string(kContinuationWithoutTask));
    return ok();
  }
  const auto& last = history.attempts.back();
  // Reads from the last attempt's start with no end, so events of earlier attempts do not affect
  // the outcome. This happens for new tasks too, so a failed read stops them as well.
  const auto items = TRY(vm::read_rollout_history(history.rollout_path, last.start_offset, std::nullopt, true));
  const auto outcome = vm::classify_task_outcome(attempt_facts(last), items);
  // With continuation set, a previous turn "t1" and a requested turn "t2" are refused whatever the
  // outcome; without it, the outcome does not matter.
  if (auto refused = check_continuation_allowed(last.context.logical_turn_id, outcome, args.logical_turn_id,
                                                args.continuation)) {
    return fail(std::move(*refused));
  }
  return ok();
}

// Gives null when the answer is no object or has no string id. The pointer refers into the given
// value, which must outlive it.
const std::string* conversation_id_of(const Json& result) {
  if (!result.is_object()) return nullptr;
  auto found = result.find("conversationId");
  if (found == result.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

}  // namespace

Status vestomar_configure_expert_session(const ExpertCommandDeps& deps, const ConfigureExpertArgs& args) {
  auto& state = *deps.state;
  const std::string& id = args.session_id;
  log::debug(kExpertCommandsLogTarget, "[vestomar-command] configure-expert:start session={} configuration={} continuation={}",
             id, args.configuration_id, args.continuation);
  TRY(validate(args));
  // Must precede the catalog check, which fails while no catalog is prepared.
  TRY(expert_skills::ensure_shared_skills_prepared(*deps.skills));
  if (args.expert) TRY(check_in_catalog(*deps.skills, *args.expert));

  // Read once, so the digest, the expert's model check, the table entry and the resume all use the
  // same model even if the file changes meanwhile.
  const std::string model = model_or_default(dravnel_config::configured_model(deps.settings.home));
  const experts::Expert* expert = args.expert ? &*args.expert : nullptr;
  const std::string digest =
      configuration_digest(expert, args.instructions, model, args.logical_turn_id, args.continuation);
  // An expert that names no model accepts the configured one. With no configured model, only an
  // expert naming "tarvinosh1.0" or none passes.
  if (expert && expert->model && *expert->model != model) return fail(std::string(kExpertModelUnavailable));

  auto slot = state.client_slot->lock();
  if (!*slot) return fail(std::string(kVestomarNotStarted));
  auto client = *slot;
  if (vm::has_active_task(client->lifecycle(), id)) return fail(std::string(kStopTaskFirst));
  TRY(commands::agent::interrupt_and_wait(*client, id, deps.settings.interrupt));

  const auto rollout = lookup(state.rollout_paths, id);
  if (!rollout) return fail(std::string(kActivateFirst));
  const auto workspace = lookup(state.workspace_directories, id);
  if (!workspace) return fail(std::string(kWorkspaceBindingMissing));
  const auto history = TRY(history_for(state, id, *rollout));

  {
    // One lock spans the reuse check and the write, so no other change to the table falls between
    // them. The block ends before the requests to the agent, which may take long.
    auto table = state.expert_configurations->lock();
    if (TRY(check_reuse(*table, id, args, digest)) == Reuse::AlreadyDone) {
      log::debug(kExpertCommandsLogTarget, "[vestomar-command] configure-expert:reused session={} configuration={}", id,
                 args.configuration_id);
      return ok();
    }
    // Comes after the reuse check, so repeating a completed configuration succeeds without being
    // judged against the history again.
    TRY(check_continuation(history, args));
    ExpertTaskConfiguration entry;
    entry.context = experts::ExpertRunContext{
        .configuration_id = args.configuration_id,
        .logical_turn_id = args.logical_turn_id,
        .continuation = args.continuation,
        .expert = expert ? std::optional(experts::badge_of_expert(*expert)) : std::nullopt};
    entry.account = args.account;
    entry.configuration_id = args.configuration_id;
    entry.digest = digest;
    entry.model = model;
    (*table)[id] = std::move(entry);
  }

  // The base instructions are those activation gives the conversation: the workspace's bound
  // section only when the workspace is the user's own folder, not a session folder.
  const auto bound = conversations::bound_workspace_directory(deps.roots, *workspace);
  const std::string base = vm::build_base_instructions(
      *workspace, bound ? std::optional<std::string_view>(*bound) : std::nullopt, deps.settings.home);

  TRY(vm::remove_conversation_listener(*client, id));
  vm::NewConversationParams overrides;
  overrides.model = model;
  overrides.cwd = *workspace;
  overrides.approval_policy = "on-request";
  // The override is one whole text, so the base instructions are rebuilt and repeated in front of
  // the expert blocks.
  overrides.base_instructions = base + "\n\n" + args.instructions;
  const Json resumed = TRY(vm::resume_conversation(*client, *rollout, overrides, deps.settings.agent_request_limit));
  const std::string* resumed_id = conversation_id_of(resumed);
  // The listener and the maps are keyed by the old id, so a missing or different id must stop the
  // handoff before they are updated.
  if (!resumed_id || *resumed_id != id) {
    log::error(kExpertCommandsLogTarget, "[vestomar-command] configure-expert:identity-changed session={}", id);
    return fail(std::string(kHandoffChangedIdentity));
  }
  TRY(vm::add_conversation_listener(*client, id));
  // Each lock is a temporary that ends with its statement, so the two maps are never locked
  // together here.
  state.runtime_directories->lock()->insert_or_assign(id, *workspace);
  state.workspace_directories->lock()->insert_or_assign(id, *workspace);

  auto table = state.expert_configurations->lock();
  // The table was unlocked during the resume, so the entry is looked up afresh. If it was removed
  // meanwhile, the configuration is reported as cancelled, not recreated.
  auto found = table->find(id);
  if (found == table->end()) return fail(std::string(kConfigurationCancelled));
  found->second.handoff_complete = true;
  log::debug(kExpertCommandsLogTarget, "[vestomar-command] configure-expert:done session={} configuration={}", id,
             args.configuration_id);
  return ok();
}

Status register_configure_expert_session(CommandRegistry& registry, const ExpertCommandDeps& deps) {
  // The handler keeps its own copy of the deps, whose shared pointers keep the state alive as long
  // as the handler exists.
  return registry.add(std::string(kVestomarConfigureExpertSession), RunMode::Spawned,
                      [deps](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        ConfigureExpertArgs parsed;
                        parsed.session_id = TRY(args.get<std::string>("sessionId"));
                        parsed.account = TRY(args.get<std::string>("account"));
                        parsed.configuration_id = TRY(args.get<std::string>("configurationId"));
                        parsed.logical_turn_id = TRY(args.get<std::string>("logicalTurnId"));
                        parsed.continuation = TRY(args.get<bool>("continuation"));
                        parsed.expert =
                            TRY(args.get<std::optional<experts::Expert>>("expert", experts::read_expert));
                        parsed.instructions = TRY(args.get<std::string>("instructions"));
                        TRY(vestomar_configure_expert_session(deps, parsed));
                        return OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::expert
