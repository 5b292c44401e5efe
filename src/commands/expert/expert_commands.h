#pragma once
// The expert task commands: configuration, questions and decisions, the policy and the history
// queries. (The Skills preparation and the stop-and-wait are registered with the agent commands.)
#include "commands/expert/expert_deps.h"
#include "commands/registry.h"

namespace dravnel::commands::expert {

Status register_expert_commands(CommandRegistry& registry, const ExpertCommandDeps& deps);

}  // namespace dravnel::commands::expert
