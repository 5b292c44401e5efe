/*
 * Registers the three agent commands in turn on one shared AgentControl; the first failure is
 * returned at once, so the commands after it are not registered.
 */
#include "commands/agent/agent_commands.h"

#include "commands/agent/start_command.h"
#include "commands/agent/stop_and_wait_command.h"
#include "commands/agent/stop_command.h"

namespace dravnel::commands::agent {

Status register_agent_commands(CommandRegistry& registry, std::shared_ptr<AgentControl> agent) {
  TRY(register_start_command(registry, agent));
  TRY(register_stop_command(registry, agent));
  return register_stop_and_wait_command(registry, std::move(agent));
}

}  // namespace dravnel::commands::agent
