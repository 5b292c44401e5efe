/*
 * Finds the pending approval by its id, notes the decision in the rollout, answers the agent and
 * then removes the entry. The pending list is locked once for the lookup and again for the
 * removal, so neither the file write nor the call to the agent runs under that lock. The client
 * slot is locked after the record is written and stays held until the command returns.
 */
#include "commands/conversation/respond_approval.h"

#include <fmt/format.h>

#include "utils/log.h"
#include "vestomar/rollout.h"

namespace dravnel::commands::conversation {
namespace {

namespace vm = ::dravnel::vestomar;

// Best effort: a request without a conversation id, a conversation without a rollout path and a
// failed append all return normally, so none of them keeps the answer from being sent.
void record_decision(const ConversationDeps& deps, const vm::PendingApproval& request, const std::string& decision) {
  const std::string conversation = vm::request_conversation_id(request.params);
  if (conversation.empty()) return;
  const auto rollout = lookup(deps.state->rollout_paths, conversation);
  if (!rollout) return;
  const Json record =
      vm::approval_decision_record(request.id, request.method, request.params, decision, now_millis(deps));
  if (auto appended = vm::append_rollout_record(*rollout, record); !appended) {
    log::warn(kLogTarget, "[vestomar-command] respond-approval: failed to persist decision to rollout: {}",
              appended.error());
  }
}

}  // namespace

Status vestomar_respond_approval(const ConversationDeps& deps, std::uint64_t request_id, const std::string& decision) {
  auto& state = *deps.state;
  log::debug(kLogTarget, "[vestomar-command] respond-approval:start request_id={} decision={}", request_id, decision);
  // A copy, because the map entry may change once the lock of the inner block is released.
  std::optional<vm::PendingApproval> request;
  {
    auto pending = state.pending_approvals->lock();
    if (auto found = pending->find(request_id); found != pending->end()) request = found->second;
  }
  if (!request) return fail(fmt::format(kRequestNotPending, request_id));
  record_decision(deps, *request, decision);

  auto slot = state.client_slot->lock();
  auto client = TRY(running_client(*slot));
  if (auto answered = client->respond_to_approval(request_id, decision); !answered) {
    log::debug(kLogTarget, "[vestomar-command] respond-approval:failed request_id={} error={}", request_id,
               answered.error());
    return answered;
  }
  // A failed answer has returned above, so its request is still in the list and can be found by a
  // later call.
  state.pending_approvals->lock()->erase(request_id);
  log::debug(kLogTarget, "[vestomar-command] respond-approval:done request_id={}", request_id);
  return ok();
}

Status register_respond_approval(CommandRegistry& registry, const ConversationDeps& deps) {
  return registry.add(std::string(kVestomarRespondApproval), RunMode::Spawned,
                      [deps](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        auto request_id = TRY(args.get<std::uint64_t>("requestId"));
                        auto decision = TRY(args.get<std::string>("decision"));
                        TRY(vestomar_respond_approval(deps, request_id, decision));
                        return OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::conversation
