/*
 * Gives the configured clock's time as unsigned milliseconds, refusing a negative time because the
 * cast would turn it into a huge number.
 */
#include "commands/expert/expert_deps.h"

namespace dravnel::commands::expert {

Result<std::uint64_t> wall_clock_millis(const ExpertCommandDeps& deps) {
  const auto since_epoch = deps.settings.clock->system_now().time_since_epoch();
  if (since_epoch.count() < 0) return fail(std::string(kClockBefore1970));
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace dravnel::commands::expert
