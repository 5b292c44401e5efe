#pragma once
// vestomar_list_sessions: the agent's conversations for the page's list, every page of 200 (at
// most 51 pages). The client slot is held only while paging. Conversations that run in the
// background and title-generation conversations are left out; the rest get their directories,
// their rollout's modification time (when the agent gave none) and the time of the last user
// message. The bindings of the listed conversations are recorded again. Title-generation
// conversations left over from earlier runs are deleted in the background (at the agent, and
// their job folders) when no title job is queued or running.
#include <string_view>

#include "commands/conversation/conversation_deps.h"
#include "commands/registry.h"
#include "utils/json.h"

namespace dravnel::commands::conversation {

inline constexpr std::string_view kVestomarListSessions = "vestomar_list_sessions";
inline constexpr std::string_view kListConversations = "listConversations";
inline constexpr std::uint64_t kListPageSize = 200;
inline constexpr int kMaxFurtherListPages = 50;

// The first page's result with the items of every page in its item array, filtered and enriched.
Result<OrderedJson> vestomar_list_sessions(const ConversationDeps& deps);

Status register_list_sessions(CommandRegistry& registry, const ConversationDeps& deps);

}  // namespace dravnel::commands::conversation
