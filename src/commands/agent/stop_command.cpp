/*
 * Registers a command that ignores its request and stops the agent; the stop yields no result to
 * check, so the answer is always null.
 */
#include "commands/agent/stop_command.h"

namespace dravnel::commands::agent {

Status register_stop_command(CommandRegistry& registry, std::shared_ptr<AgentControl> agent) {
  return registry.add(std::string(kVestomarStop), RunMode::Spawned,
                      [agent](const CommandRequest&) -> CommandResult {
                        agent->stop();
                        return OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::agent
