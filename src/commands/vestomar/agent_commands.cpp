/*
 * Registers the skill preparation command first and then the three commands that start and stop
 * the agent. The handlers share ownership of one AgentControl, which must not be null because it
 * is already read during registration.
 */
#include "commands/vestomar/agent_commands.h"

#include "commands/vestomar/prepare_skills_command.h"

namespace dravnel::commands::vestomar {

Status register_agent_commands(CommandRegistry& registry, std::shared_ptr<AgentControl> agent) {
  // State, skills, home and starts are all taken from this agent, so skill preparation is set up
  // with the values the agent itself was given.
  PrepareSkillsDeps skills_deps;
  skills_deps.state = agent->deps().state;
  skills_deps.skills = agent->deps().skills;
  skills_deps.home = agent->deps().settings.home;
  skills_deps.starts = agent->starts();
  TRY(register_prepare_skills_command(registry, std::move(skills_deps)));
  TRY(registry.add(std::string(kVestomarStart), RunMode::Spawned,
                   [agent](const CommandRequest&) -> CommandResult {
                     TRY(agent->start());
                     return OrderedJson(nullptr);
                   }));
  TRY(registry.add(std::string(kVestomarStop), RunMode::Spawned,
                   [agent](const CommandRequest&) -> CommandResult {
                     // Nothing is checked here, so the command answers null whatever stop() found;
                     // start and stop_and_wait pass their failures on.
                     agent->stop();
                     return OrderedJson(nullptr);
                   }));
  return registry.add(std::string(kVestomarStopAndWait), RunMode::Spawned,
                      [agent](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        // Both arguments are read before the agent is touched, so an incomplete
                        // request stops nothing.
                        auto session_id = TRY(args.get<std::string>("sessionId"));
                        auto internal = TRY(args.get<bool>("internal"));
                        TRY(agent->stop_and_wait(session_id, internal));
                        return OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::vestomar
