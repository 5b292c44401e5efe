#pragma once
// vestomar_activate_session {path, directory?}: reopens a conversation from its rollout file. It
// refuses while a conversation with that rollout has a task or an expert configuration; resumes
// it in the user's bound workspace, else in its recorded directory, else in its legacy fallback
// directory; re-records its bindings and subscribes to its events again. Holds the client slot for
// its whole run.
#include <optional>
#include <string>
#include <string_view>

#include "commands/conversation/conversation_deps.h"
#include "commands/registry.h"
#include "utils/json.h"

namespace dravnel::commands::conversation {

inline constexpr std::string_view kVestomarActivateSession = "vestomar_activate_session";
inline constexpr std::string_view kCannotReactivateActive =
    "Cannot reactivate a conversation while its task is active";
inline constexpr std::string_view kUseExpertConfiguration =
    "Use expert configuration to reactivate this conversation";

// The agent's answer; when it is an object, `directory` is the workspace directory, `rolloutPath`
// the path as given, and `workspacePath` and `workspace` are removed.
Result<OrderedJson> vestomar_activate_session(const ConversationDeps& deps, const std::string& path,
                                              const std::optional<std::string>& directory);

Status register_activate_session(CommandRegistry& registry, const ConversationDeps& deps);

}  // namespace dravnel::commands::conversation
