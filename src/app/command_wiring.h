#pragma once
// Builds the registry of the application's commands from every command module.
#include <memory>

#include "app/states.h"
#include "commands/registry.h"
#include "commands/agent/agent_control.h"
#include "platform/desktop_applications.h"
#include "platform/event_sink.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/secret_store.h"
#include "platform/window_host.h"
#include "utils/result.h"

namespace dravnel::app {

// What the command modules need besides their managed states.
struct CommandDeps {
  AppStates states;
  std::shared_ptr<platform::EventSink> events;
  std::shared_ptr<platform::WindowHost> window;  // the "main" window (a slot bound by the shell)
  // The desktop keychain of the sign-in record (a LibsecretStore in the application).
  std::shared_ptr<platform::SecretStore> secrets;
  // The agent's start, stop and exit. Made by make_agent_control before the registry so that the
  // shell's exit hooks reach the same object; made here from the other members when absent.
  std::shared_ptr<commands::agent::AgentControl> agent;
  // Desktop notifications (a GioNotifier in the application); without one, sending fails.
  std::shared_ptr<platform::Notifier> notifier;
  // The desktop's opener and installed applications (GIO in the application); without them the
  // commands that open files fail and no application is listed.
  std::shared_ptr<platform::Opener> opener;
  std::shared_ptr<platform::DesktopApplications> applications;
};

// The agent control over the application's states, keychain and event sink.
std::shared_ptr<commands::agent::AgentControl> make_agent_control(
    const AppStates& states, std::shared_ptr<platform::SecretStore> secrets,
    std::shared_ptr<platform::EventSink> events);

// Fails when two modules register the same name.
Result<std::shared_ptr<const commands::CommandRegistry>> build_command_registry(
    const CommandDeps& deps);

}  // namespace dravnel::app
