#pragma once
// The read-only expert history queries, all {sessionId}, each answering null when the
// conversation has no expert history (and the history's path checks' texts otherwise):
//   vestomar_expert_history     the history as stored
//   vestomar_expert_definition  the prepared catalog's expert with the id of the last task's
//                               expert (first match, version not compared), or null
//   vestomar_expert_replay      {"segments": [...]}: the rollout before the first attempt, then
//                               one segment per attempt whose range holds "task_started"
//   vestomar_expert_recovery    {"status", "attempt", "policy"} of the last attempt, or null
// None of them takes the client slot, so they run beside a running task.
#include <string_view>

#include "commands/expert/expert_deps.h"
#include "commands/registry.h"
#include "utils/json.h"

namespace dravnel::commands::expert {

inline constexpr std::string_view kVestomarExpertHistory = "vestomar_expert_history";
inline constexpr std::string_view kVestomarExpertDefinition = "vestomar_expert_definition";
inline constexpr std::string_view kVestomarExpertReplay = "vestomar_expert_replay";
inline constexpr std::string_view kVestomarExpertRecovery = "vestomar_expert_recovery";

Result<OrderedJson> vestomar_expert_history(const ExpertCommandDeps& deps, const std::string& session_id);
Result<OrderedJson> vestomar_expert_definition(const ExpertCommandDeps& deps, const std::string& session_id);
Result<Json> vestomar_expert_replay(const ExpertCommandDeps& deps, const std::string& session_id);
Result<Json> vestomar_expert_recovery(const ExpertCommandDeps& deps, const std::string& session_id);

Status register_history_queries(CommandRegistry& registry, const ExpertCommandDeps& deps);

}  // namespace dravnel::commands::expert
