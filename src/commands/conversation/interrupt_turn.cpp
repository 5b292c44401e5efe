/*
 * Writes an interrupt request for one conversation to the agent, then drops that conversation's
 * entries from the shared pending approvals. The write comes first because a failed TRY returns
 * before any entry is erased.
 */
#include "commands/conversation/interrupt_turn.h"

#include "commands/agent/approval_forwarder.h"
#include "commands/agent/interrupt.h"
#include "utils/log.h"

namespace dravnel::commands::conversation {

Status vestomar_interrupt(const ConversationDeps& deps, const std::string& session_id) {
  auto& state = *deps.state;
  log::debug(kLogTarget, "[vestomar-command] interrupt:start session={}", session_id);
  {
    // The inner block frees the client slot before the approvals are touched, so other commands
    // can use the client while the entries are cleared.
    auto slot = state.client_slot->lock();
    auto client = TRY(running_client(*slot));
    Json params = Json::object();
    params["conversationId"] = session_id;
    TRY(client->write_request(client->next_request_id(), commands::agent::kInterruptConversation, params));
  }
  // Entries of other conversations stay. The lock is taken anew for each erase, so it is not held
  // from one entry to the next.
  for (const auto& request : commands::agent::list_pending_approvals(state.pending_approvals)) {
    if (::dravnel::vestomar::request_conversation_id(request.params) == session_id) {
      state.pending_approvals->lock()->erase(request.id);
    }
  }
  log::debug(kLogTarget, "[vestomar-command] interrupt:done session={}", session_id);
  return ok();
}

Status register_interrupt(CommandRegistry& registry, const ConversationDeps& deps) {
  return registry.add(std::string(kVestomarInterrupt), RunMode::Spawned,
                      [deps](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        auto session_id = TRY(args.get<std::string>("sessionId"));
                        TRY(vestomar_interrupt(deps, session_id));
                        return OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::conversation
