#include "commands/expert/expert_commands.h"

#include "commands/expert/configure_session.h"
#include "commands/expert/history_queries.h"
#include "commands/expert/questions.h"

namespace dravnel::commands::expert {

Result<std::uint64_t> wall_clock_millis(const ExpertCommandDeps& deps) {
  const auto since_epoch = deps.settings.clock->system_now().time_since_epoch();
  if (since_epoch.count() < 0) return fail(std::string(kClockBefore1970));
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

Status register_expert_commands(CommandRegistry& registry, const ExpertCommandDeps& deps) {
  TRY(register_configure_expert_session(registry, deps));
  TRY(register_question_commands(registry, deps));
  return register_history_queries(registry, deps);
}

}  // namespace dravnel::commands::expert
