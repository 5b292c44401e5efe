/*
 * Connects the shared application states and platform services to the command modules.
 * build_command_registry starts with an empty registry and hands it to one register function after
 * another; the first failure is returned and the partly filled registry is dropped. The helpers
 * above it turn the wide CommandDeps into the smaller set a module takes. The agent control has to
 * exist before the Skills preparation is registered, because that command takes its state from it.
 */
#include "app/command_wiring.h"

#include "commands/assistant_reaction/reaction_commands.h"
#include "commands/auth/auth_commands.h"
#include "commands/conversation/conversation_commands.h"
#include "commands/expert/expert_commands.h"
#include "commands/expert/prepare_skills_command.h"
#include "commands/files/file_commands.h"
#include "commands/notification/notification_commands.h"
#include "commands/session_title/generate_title_command.h"
#include "commands/session_title/title_commands.h"
#include "commands/agent/agent_commands.h"
#include "commands/window/chrome_mode_command.h"
#include "session_titles/job_folders.h"
#include "session_titles/store.h"

namespace dravnel::app {
namespace {

// The session roots and the title jobs folder both come from the same title file, so they cannot
// point to different places.
commands::conversation::ConversationDeps conversation_deps(const CommandDeps& deps) {
  commands::conversation::ConversationDeps out;
  out.state = deps.states.vestomar;
  out.events = deps.events;
  const auto& title_file = deps.states.session_title->file;
  out.roots = conversations::session_roots(deps.states.vestomar->sessions_root, title_file);
  out.title_jobs_root = session_titles::session_title_jobs_root(title_file);
  // The callback captures its own copy of the pointer. It can run long after this function has
  // returned, when a reference to deps might no longer be valid.
  out.remove_title_entry = [titles = deps.states.session_title](std::string_view session_id) {
    return session_titles::remove_title_entry(*titles, session_id);
  };
  return out;
}

// The Skills preparation shares the agent's state and sees its starts under way.
commands::expert::PrepareSkillsDeps prepare_skills_deps(const commands::agent::AgentControl& agent) {
  // Everything is taken from the agent rather than from CommandDeps. With an agent supplied by the
  // caller, the command thus works on the state that agent really uses, even if the other members
  // differ.
  commands::expert::PrepareSkillsDeps out;
  out.state = agent.deps().state;
  out.skills = agent.deps().skills;
  out.home = agent.deps().settings.home;
  out.starts = agent.starts();
  return out;
}

// Builds the roots from the same two values as conversation_deps, so both modules look for
// sessions in the same places. A change to one must be made to the other.
commands::expert::ExpertCommandDeps expert_deps(const CommandDeps& deps) {
  commands::expert::ExpertCommandDeps out;
  out.state = deps.states.vestomar;
  out.skills = deps.states.expert_skills;
  out.roots = conversations::session_roots(deps.states.vestomar->sessions_root, deps.states.session_title->file);
  return out;
}

}  // namespace

std::shared_ptr<commands::agent::AgentControl> make_agent_control(
    const AppStates& states, std::shared_ptr<platform::SecretStore> secrets,
    std::shared_ptr<platform::EventSink> events) {
  // The members are given by position, so this list must follow the order of AgentDeps. The last
  // one is left at its default; secrets and events are taken by value and moved on.
  return std::make_shared<commands::agent::AgentControl>(commands::agent::AgentDeps{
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
  // One control serves both registrations below. A second one made for the Skills preparation
  // would have its own starts, and the preparation would not see those begun by the agent
  // commands.
  auto agent = deps.agent ? deps.agent : make_agent_control(deps.states, deps.secrets, deps.events);
  TRY(commands::expert::register_prepare_skills_command(*registry, prepare_skills_deps(*agent)));
  TRY(commands::agent::register_agent_commands(*registry, agent));
  TRY(commands::files::register_file_commands(
      *registry, {.application_cache = deps.states.artifact_cache,
                  .vestomar = deps.states.vestomar,
                  .opener = deps.opener,
                  .applications = deps.applications}));
  TRY(commands::session_title::register_session_title_commands(*registry, deps.states.session_title));
  // The generator works on the same event sink and states as the other commands; its last member
  // keeps the default value.
  TRY(commands::session_title::register_generate_title_command(
      *registry, commands::session_title::make_title_generator(
                     {deps.events, deps.states.vestomar, deps.states.session_title, {}})));
  TRY(commands::assistant_reaction::register_assistant_reaction_commands(
      *registry, deps.states.assistant_reaction));
  TRY(commands::conversation::register_conversation_commands(*registry, conversation_deps(deps)));
  TRY(commands::expert::register_expert_commands(*registry, expert_deps(deps)));
  // From here on the registry is shared as const, so holders of this pointer cannot register
  // further commands through it.
  return std::shared_ptr<const commands::CommandRegistry>(std::move(registry));
}

}  // namespace dravnel::app
