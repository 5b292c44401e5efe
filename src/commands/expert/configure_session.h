#pragma once
// vestomar_configure_expert_session {sessionId, account, configurationId, logicalTurnId,
// continuation, expert?, instructions}: hands an activated conversation over to an expert task.
// It checks the request, the expert against the prepared catalog and the model, that no task
// runs, that the conversation has a rollout file, a workspace and an expert history of its own,
// and that a reused configuration id carries the same contents; records the configuration
// (incomplete), then drops the conversation's listener, resumes it from its rollout with the
// expert instructions after the base instructions, listens again and marks the configuration
// complete. Nothing done before a failure is undone. Holds the client slot from the agent check
// to the end. Answers null.
#include <optional>
#include <string>
#include <string_view>

#include "commands/expert/expert_deps.h"
#include "commands/registry.h"
#include "experts/expert.h"

namespace dravnel::commands::expert {

inline constexpr std::string_view kVestomarConfigureExpertSession = "vestomar_configure_expert_session";

inline constexpr std::size_t kMaxConfigurationIdBytes = 128;
inline constexpr std::size_t kMaxAccountBytes = 256;
inline constexpr std::size_t kMaxInstructionsBytes = 4'194'304;

inline constexpr std::string_view kInvalidConfiguration = "Invalid expert task configuration";
inline constexpr std::string_view kSkillsNotReady = "Shared expert Skills are not ready";
inline constexpr std::string_view kExpertUnavailablePrefix = "expert_package_unavailable:";
inline constexpr std::string_view kExpertNotInCatalog =
    "expert_package_unavailable:Expert is not in the prepared catalog";
inline constexpr std::string_view kExpertModelUnavailable =
    "expert_package_unavailable:This expert requires a model that is not configured for this account";
using ::dravnel::vestomar::kVestomarNotStarted;
inline constexpr std::string_view kStopTaskFirst = "Stop the current task before changing the active expert";
inline constexpr std::string_view kActivateFirst = "Activate the conversation before configuring an expert";
inline constexpr std::string_view kWorkspaceBindingMissing = "Conversation workspace binding is missing";
inline constexpr std::string_view kHistoryOfAnotherConversation = "Expert history belongs to another conversation";
inline constexpr std::string_view kSessionOfAnotherAccount = "Expert session belongs to another account";
inline constexpr std::string_view kConfigurationIdReused = "Expert configuration ID was reused with different contents";
inline constexpr std::string_view kConfigurationIncomplete =
    "Expert configuration did not complete; retry with a new configuration ID";
inline constexpr std::string_view kContinuationWithoutTask = "Expert continuation has no previous task";
inline constexpr std::string_view kHandoffChangedIdentity = "Expert handoff changed the conversation identity";
inline constexpr std::string_view kConfigurationCancelled = "Expert configuration was cancelled";

struct ConfigureExpertArgs {
  std::string session_id;
  std::string account;
  std::string configuration_id;
  std::string logical_turn_id;
  bool continuation = false;
  std::optional<experts::Expert> expert;
  std::string instructions;
};

Status vestomar_configure_expert_session(const ExpertCommandDeps& deps, const ConfigureExpertArgs& args);

Status register_configure_expert_session(CommandRegistry& registry, const ExpertCommandDeps& deps);

}  // namespace dravnel::commands::expert
