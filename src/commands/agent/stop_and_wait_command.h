#pragma once
// vestomar_stop_and_wait {sessionId, internal}: reads its arguments and runs
// vestomar_stop_and_wait (stop_and_wait.h) with the agent's state and time limits. Spawned;
// answers null.
#include <memory>
#include <string_view>

#include "commands/agent/agent_control.h"
#include "commands/registry.h"

namespace dravnel::commands::agent {

inline constexpr std::string_view kVestomarStopAndWait = "vestomar_stop_and_wait";

Status register_stop_and_wait_command(CommandRegistry& registry, std::shared_ptr<AgentControl> agent);

}  // namespace dravnel::commands::agent
