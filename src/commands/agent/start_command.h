#pragma once
// vestomar_start: starts the agent (see AgentControl::start). Spawned; answers null.
#include <memory>
#include <string_view>

#include "commands/agent/agent_control.h"
#include "commands/registry.h"

namespace dravnel::commands::agent {

inline constexpr std::string_view kVestomarStart = "vestomar_start";

Status register_start_command(CommandRegistry& registry, std::shared_ptr<AgentControl> agent);

}  // namespace dravnel::commands::agent
