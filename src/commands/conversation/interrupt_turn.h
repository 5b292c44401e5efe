#pragma once
// vestomar_interrupt {sessionId}: asks the agent to interrupt the conversation's task (the end
// arrives later as a "turn_aborted" event; nobody waits for the request's answer) and forgets the
// conversation's pending requests, which the agent ends with the task. A request that cannot be
// written is reported, and the pending requests stay.
#include <string>
#include <string_view>

#include "commands/conversation/conversation_deps.h"
#include "commands/registry.h"

namespace dravnel::commands::conversation {

inline constexpr std::string_view kVestomarInterrupt = "vestomar_interrupt";

Status vestomar_interrupt(const ConversationDeps& deps, const std::string& session_id);

Status register_interrupt(CommandRegistry& registry, const ConversationDeps& deps);

}  // namespace dravnel::commands::conversation
