#pragma once
// The agent's start and stop commands: vestomar_start, vestomar_stop and
// vestomar_stop_and_wait {sessionId, internal}. All three are spawned and answer null.
#include <memory>
#include <string_view>

#include "commands/registry.h"
#include "commands/vestomar/agent_control.h"

namespace dravnel::commands::vestomar {

inline constexpr std::string_view kVestomarStart = "vestomar_start";
inline constexpr std::string_view kVestomarStop = "vestomar_stop";
inline constexpr std::string_view kVestomarStopAndWait = "vestomar_stop_and_wait";

Status register_agent_commands(CommandRegistry& registry, std::shared_ptr<AgentControl> agent);

}  // namespace dravnel::commands::vestomar
