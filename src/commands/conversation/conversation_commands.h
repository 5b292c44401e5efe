#pragma once
// The conversation commands: new, activate, list and delete conversations, the agent's health,
// send a message, interrupt, the approvals and questions, and the history.
#include "commands/conversation/conversation_deps.h"
#include "commands/registry.h"

namespace dravnel::commands::conversation {

Status register_conversation_commands(CommandRegistry& registry, const ConversationDeps& deps);

}  // namespace dravnel::commands::conversation
