#pragma once
// vestomar_delete_session {sessionId, rolloutPath, directory?}: deletes a conversation for good.
// It refuses while the conversation's task may run, while no agent runs (the agent would still
// hold the conversation and bring it back in the next list) and when the conversation's expert
// history belongs to another rollout. Then it asks the agent to delete the conversation, forgets
// every binding, retires the expert history, removes the title entry and the attachment folders,
// removes the session directory when it is provably the application's own, and tells the page
// with a "session_deleted" event. Holds the client slot for its whole run.
#include <optional>
#include <string>
#include <string_view>

#include "commands/conversation/conversation_deps.h"
#include "commands/registry.h"

namespace dravnel::commands::conversation {

inline constexpr std::string_view kVestomarDeleteSession = "vestomar_delete_session";
inline constexpr std::string_view kStopExpertTaskFirst = "请先停止专家任务再删除会话";
inline constexpr std::string_view kConnectRuntimeFirst = "请先连接运行时并确认旧任务已停止";
inline constexpr std::string_view kDeletionRolloutMismatch = "Expert deletion rollout identity mismatch";
inline constexpr std::string_view kDeleteSessionFailed = "Failed to delete session: {}";
inline constexpr std::string_view kSessionDeleted = "session_deleted";

Status vestomar_delete_session(const ConversationDeps& deps, const std::string& session_id,
                               const std::string& rollout_path, const std::optional<std::string>& directory);

Status register_delete_session(CommandRegistry& registry, const ConversationDeps& deps);

}  // namespace dravnel::commands::conversation
