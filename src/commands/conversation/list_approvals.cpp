/*
 * Turns the shared pending approvals into a JSON array for the page, in the order in which
 * list_pending_approvals gives them. It uses neither the client nor its slot, and with nothing
 * pending the page gets an empty array, not null.
 */
#include "commands/conversation/list_approvals.h"

#include "commands/agent/approval_forwarder.h"
#include "utils/log.h"

namespace dravnel::commands::conversation {

OrderedJson vestomar_list_approvals(const ConversationDeps& deps) {
  const auto pending = commands::agent::list_pending_approvals(deps.state->pending_approvals);
  log::debug(kLogTarget, "[vestomar-command] approvals:list count={}", pending.size());
  OrderedJson list = OrderedJson::array();
  for (const auto& request : pending) list.push_back(commands::agent::serialize_pending_approval(request));
  return list;
}

Status register_list_approvals(CommandRegistry& registry, const ConversationDeps& deps) {
  return registry.add(std::string(kVestomarListApprovals), RunMode::Spawned,
                      [deps](const CommandRequest&) -> CommandResult { return vestomar_list_approvals(deps); });
}

}  // namespace dravnel::commands::conversation
