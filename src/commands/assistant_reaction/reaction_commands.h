#pragma once
// The reaction store's commands, all spawned, each answering null except the list:
//   assistant_reaction_list                                   -> {sessions}
//   assistant_reaction_set {sessionId, messageId, reaction}   ("like" or "dislike"; any other
//                                                              value is refused as an argument)
//   assistant_reaction_clear {sessionId, messageId}
//   assistant_reaction_delete_session {sessionId}
#include <memory>
#include <string_view>

#include "assistant_reactions/state.h"
#include "commands/registry.h"
#include "runtime/clock.h"

namespace dravnel::commands::assistant_reaction {

inline constexpr std::string_view kAssistantReactionList = "assistant_reaction_list";
inline constexpr std::string_view kAssistantReactionSet = "assistant_reaction_set";
inline constexpr std::string_view kAssistantReactionClear = "assistant_reaction_clear";
inline constexpr std::string_view kAssistantReactionDeleteSession = "assistant_reaction_delete_session";

Status register_assistant_reaction_commands(
    CommandRegistry& registry, std::shared_ptr<assistant_reactions::AssistantReactionState> reactions,
    std::shared_ptr<runtime::Clock> clock = runtime::default_clock());

}  // namespace dravnel::commands::assistant_reaction
