/*
 * Registers a command that ignores its request and starts the agent; a failed start is returned as
 * the command's error through TRY.
 */
#include "commands/agent/start_command.h"

namespace dravnel::commands::agent {

Status register_start_command(CommandRegistry& registry, std::shared_ptr<AgentControl> agent) {
  return registry.add(std::string(kVestomarStart), RunMode::Spawned,
                      [agent](const CommandRequest&) -> CommandResult {
                        TRY(agent->start());
                        return OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::agent
