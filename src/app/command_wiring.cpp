#include "app/command_wiring.h"

#include "commands/assistant_reaction/reaction_commands.h"
#include "commands/auth/auth_commands.h"
#include "commands/files/file_commands.h"
#include "commands/notification/notification_commands.h"
#include "commands/session_title/generate_title_command.h"
#include "commands/session_title/title_commands.h"
#include "commands/vestomar/agent_commands.h"
#include "commands/window/chrome_mode_command.h"

namespace dravnel::app {

std::shared_ptr<commands::vestomar::AgentControl> make_agent_control(
    const AppStates& states, std::shared_ptr<platform::SecretStore> secrets,
    std::shared_ptr<platform::EventSink> events) {
  return std::make_shared<commands::vestomar::AgentControl>(commands::vestomar::AgentDeps{
      states.vestomar, states.session_title, states.expert_skills, std::move(secrets),
      std::move(events), {}});
}

Result<std::shared_ptr<const commands::CommandRegistry>> build_command_registry(
    const CommandDeps& deps) {
  auto registry = std::make_shared<commands::CommandRegistry>();
  TRY(commands::window::register_window_commands(*registry, deps.window));
  TRY(commands::auth::register_auth_commands(*registry, deps.secrets));
  TRY(commands::notification::register_notification_commands(
      *registry, {.navigation = deps.states.navigation, .notifier = deps.notifier}));
  TRY(commands::vestomar::register_agent_commands(
      *registry, deps.agent ? deps.agent : make_agent_control(deps.states, deps.secrets, deps.events)));
  TRY(commands::files::register_file_commands(
      *registry, {.application_cache = deps.states.artifact_cache,
                  .vestomar = deps.states.vestomar,
                  .opener = deps.opener,
                  .applications = deps.applications}));
  TRY(commands::session_title::register_session_title_commands(*registry, deps.states.session_title));
  TRY(commands::session_title::register_generate_title_command(
      *registry, commands::session_title::make_title_generator(
                     {deps.events, deps.states.vestomar, deps.states.session_title, {}})));
  TRY(commands::assistant_reaction::register_assistant_reaction_commands(
      *registry, deps.states.assistant_reaction));
  return std::shared_ptr<const commands::CommandRegistry>(std::move(registry));
}

}  // namespace dravnel::app
