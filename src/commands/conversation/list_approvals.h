#pragma once
// vestomar_list_approvals: the agent's approval and question requests that wait for the user, in
// ascending request id, each {id, method, params}. Works while the agent is stopped.
#include <string_view>

#include "commands/conversation/conversation_deps.h"
#include "commands/registry.h"
#include "utils/json.h"

namespace dravnel::commands::conversation {

inline constexpr std::string_view kVestomarListApprovals = "vestomar_list_approvals";

OrderedJson vestomar_list_approvals(const ConversationDeps& deps);

Status register_list_approvals(CommandRegistry& registry, const ConversationDeps& deps);

}  // namespace dravnel::commands::conversation
