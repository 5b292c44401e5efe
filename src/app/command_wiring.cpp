#include "app/command_wiring.h"

namespace dravnel::app {

Result<std::shared_ptr<const commands::CommandRegistry>> build_command_registry(
    const CommandDeps& deps) {
  auto registry = std::make_shared<commands::CommandRegistry>();
  (void)deps;
  return std::shared_ptr<const commands::CommandRegistry>(std::move(registry));
}

}  // namespace dravnel::app
