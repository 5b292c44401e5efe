#pragma once
// vestomar_stop: closes the agent and empties the per-run tables (see AgentControl::stop). It never
// fails. Spawned; answers null.
#include <memory>
#include <string_view>

#include "commands/agent/agent_control.h"
#include "commands/registry.h"

namespace dravnel::commands::agent {

inline constexpr std::string_view kVestomarStop = "vestomar_stop";

Status register_stop_command(CommandRegistry& registry, std::shared_ptr<AgentControl> agent);

}  // namespace dravnel::commands::agent
