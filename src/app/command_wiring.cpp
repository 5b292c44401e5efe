#include "app/command_wiring.h"

#include "commands/window/chrome_mode_command.h"

namespace dravnel::app {

Result<std::shared_ptr<const commands::CommandRegistry>> build_command_registry(
    const CommandDeps& deps) {
  auto registry = std::make_shared<commands::CommandRegistry>();
  TRY(commands::window::register_window_commands(*registry, deps.window));
  return std::shared_ptr<const commands::CommandRegistry>(std::move(registry));
}

}  // namespace dravnel::app
