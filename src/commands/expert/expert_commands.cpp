/*
 * Registers the expert task commands group by group; the first failure ends the registration and
 * is returned, without removing the groups already added.
 */
#include "commands/expert/expert_commands.h"

#include "commands/expert/configure_session.h"
#include "commands/expert/history_queries.h"
#include "commands/expert/questions.h"

namespace dravnel::commands::expert {

Status register_expert_commands(CommandRegistry& registry, const ExpertCommandDeps& deps) {
  TRY(register_configure_expert_session(registry, deps));
  TRY(register_question_commands(registry, deps));
  return register_history_queries(registry, deps);
}

}  // namespace dravnel::commands::expert
