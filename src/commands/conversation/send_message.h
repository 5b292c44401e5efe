#pragma once
// vestomar_send_message {sessionId, parts, layout?, expertConfigurationId?, expertDisplay?}: one
// user message as a new turn. It refuses while the conversation has a task, waits until the
// previous task and its history are settled, turns the parts into turn items, marks the turn as
// submitted (with the conversation's history checkpoint: the rollout and its size before the
// turn), sends `sendUserTurn` and then records the message's layout in the rollout. An expert
// task is also guarded against a second submission and its attempt is recorded in the expert
// history before the turn is sent and confirmed after. Holds the client slot for its whole run.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/conversation/conversation_deps.h"
#include "commands/registry.h"
#include "conversations/turn_items.h"
#include "utils/json.h"

namespace dravnel::commands::conversation {

inline constexpr std::string_view kVestomarSendMessage = "vestomar_send_message";
inline constexpr std::string_view kSendUserTurn = "sendUserTurn";
inline constexpr std::string_view kDangerFullAccess = "danger-full-access";
inline constexpr std::string_view kSummaryAuto = "auto";
inline constexpr std::size_t kMaxExpertDisplayBytes = 4'194'304;

inline constexpr std::string_view kExpertConfigurationStale =
    "The task's expert configuration is missing or no longer current";
inline constexpr std::string_view kExpertSubmissionUnconfirmed =
    "Expert task submission is unconfirmed; it must not be resent automatically";
inline constexpr std::string_view kExpertConfigurationUsed =
    "The expert configuration has already been used for a different submission";
inline constexpr std::string_view kExpertSessionNotConfigured = "Expert session is not configured";
inline constexpr std::string_view kHistoryPathMissing = "Conversation history path is missing";
inline constexpr std::string_view kTaskAlreadyActive = "A task is already active in this conversation";
inline constexpr std::string_view kInvalidHistoryFile = "Invalid conversation history file";
inline constexpr std::string_view kExpertDisplayMissing = "Expert task display input is missing";
inline constexpr std::string_view kInvalidExpertDisplay = "Invalid expert task display input";
inline constexpr std::string_view kExpertHistoryNotInitialized = "Expert history is not initialized";
inline constexpr std::string_view kNoInterruptedLogicalTask =
    "Expert continuation has no interrupted logical task";
inline constexpr std::string_view kExpertConfigurationAlreadySubmitted = "Expert configuration was already submitted";
inline constexpr std::string_view kHistoryTruncated = "Conversation history was truncated";
inline constexpr std::string_view kLogicalTaskUsed = "Logical task identity was already used";
inline constexpr std::string_view kRestoreExpertConfiguration =
    "Restore expert task configuration before sending a message";
inline constexpr std::string_view kTaskActiveOrUnconfirmed =
    "A task is already active or its submission is unconfirmed";
inline constexpr std::string_view kExpertSubmissionRecordMissing = "Expert submission record is missing";

struct SendMessageArgs {
  std::string session_id;
  std::vector<conversations::PromptPart> parts;
  Json layout;          // null when absent
  std::optional<std::string> expert_configuration_id;
  Json expert_display;  // null when absent
};

Status vestomar_send_message(const ConversationDeps& deps, const SendMessageArgs& args);

Status register_send_message(CommandRegistry& registry, const ConversationDeps& deps);

}  // namespace dravnel::commands::conversation
