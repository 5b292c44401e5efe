#pragma once
// vestomar_respond_user_input {requestId, answers}: the user's answers to a pending question of
// the agent, passed on as {"answers": {...}}; the request leaves the pending list once the answer
// is written. Nothing is recorded in the rollout. A request that is not pending is refused and
// nothing is sent.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "commands/conversation/conversation_deps.h"
#include "commands/registry.h"

namespace dravnel::commands::conversation {

inline constexpr std::string_view kVestomarRespondUserInput = "vestomar_respond_user_input";

Status vestomar_respond_user_input(const ConversationDeps& deps, std::uint64_t request_id,
                                   const std::map<std::string, std::string>& answers);

// An object whose member values are all strings.
Result<std::map<std::string, std::string>> read_answers(JsonNode node);

Status register_respond_user_input(CommandRegistry& registry, const ConversationDeps& deps);

}  // namespace dravnel::commands::conversation
