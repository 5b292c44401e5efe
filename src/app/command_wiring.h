#pragma once
// Builds the registry of the application's commands from every command module.
#include <memory>

#include "app/states.h"
#include "commands/registry.h"
#include "platform/event_sink.h"
#include "platform/window_host.h"
#include "utils/result.h"

namespace dravnel::app {

// What the command modules need besides their managed states.
struct CommandDeps {
  AppStates states;
  std::shared_ptr<platform::EventSink> events;
  std::shared_ptr<platform::WindowHost> window;  // the "main" window (a slot bound by the shell)
};

// Fails when two modules register the same name.
Result<std::shared_ptr<const commands::CommandRegistry>> build_command_registry(
    const CommandDeps& deps);

}  // namespace dravnel::app
