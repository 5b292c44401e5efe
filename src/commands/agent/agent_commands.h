#pragma once
// The agent's start and stop commands, each registered by its own file: vestomar_start
// (start_command.h), vestomar_stop (stop_command.h) and vestomar_stop_and_wait
// (stop_and_wait_command.h).
#include <memory>

#include "commands/agent/agent_control.h"
#include "commands/registry.h"

namespace dravnel::commands::agent {

Status register_agent_commands(CommandRegistry& registry, std::shared_ptr<AgentControl> agent);

}  // namespace dravnel::commands::agent
