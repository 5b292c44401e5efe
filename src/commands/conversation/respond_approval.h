#pragma once
// vestomar_respond_approval {requestId, decision}: the user's decision on a pending command or
// patch approval. The decision is recorded in the conversation's rollout first (so the history
// shows it even when sending fails), then passed to the agent; the request leaves the pending
// list once the answer is written. A request that is not pending is refused and nothing is sent.
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/conversation/conversation_deps.h"
#include "commands/registry.h"

namespace dravnel::commands::conversation {

inline constexpr std::string_view kVestomarRespondApproval = "vestomar_respond_approval";

Status vestomar_respond_approval(const ConversationDeps& deps, std::uint64_t request_id, const std::string& decision);

Status register_respond_approval(CommandRegistry& registry, const ConversationDeps& deps);

}  // namespace dravnel::commands::conversation
