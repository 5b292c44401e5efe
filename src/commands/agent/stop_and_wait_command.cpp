/*
 * Registers the command that turns a request into a stop of one session. Both arguments are read
 * before the agent is called, so a missing or unreadable one returns its error and nothing is
 * stopped.
 */
#include "commands/agent/stop_and_wait_command.h"

namespace dravnel::commands::agent {

Status register_stop_and_wait_command(CommandRegistry& registry, std::shared_ptr<AgentControl> agent) {
  return registry.add(std::string(kVestomarStopAndWait), RunMode::Spawned,
                      [agent](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        auto session_id = TRY(args.get<std::string>("sessionId"));
                        auto internal = TRY(args.get<bool>("internal"));
                        TRY(agent->stop_and_wait(session_id, internal));
                        return OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::agent
