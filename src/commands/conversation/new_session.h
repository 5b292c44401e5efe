#pragma once
// vestomar_new_session {directory?}: a new conversation in a fresh session directory, inside the
// chosen workspace or under the managed root. Holds the client slot for its whole run. The
// directory stays when the agent refuses (it has no marker then); the bindings stay when the
// subscription fails.
#include <optional>
#include <string>
#include <string_view>

#include "commands/conversation/conversation_deps.h"
#include "commands/registry.h"
#include "utils/json.h"

namespace dravnel::commands::conversation {

inline constexpr std::string_view kVestomarNewSession = "vestomar_new_session";

// {conversationId, cwd, directory, model, rolloutPath, workspacePath}: cwd and directory are the
// session directory, workspacePath the chosen directory (trimmed) or null, rolloutPath null when
// the agent gave none.
Result<OrderedJson> vestomar_new_session(const ConversationDeps& deps,
                                         const std::optional<std::string>& directory);

Status register_new_session(CommandRegistry& registry, const ConversationDeps& deps);

}  // namespace dravnel::commands::conversation
