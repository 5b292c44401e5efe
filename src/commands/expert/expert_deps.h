#pragma once
// What the expert task commands share: the agent state (client slot, per-conversation maps,
// expert-configuration table, expert-history store), the prepared catalog, the session roots
// (to tell a user's own workspace from a session folder) and the time limits and clock.
//
// Lock order: the client slot first (configuration and offer recording hold it for their whole
// run); under it one table lock at a time, each released before the next. The history store's
// lock is released before the configuration table's lock is taken.
#include <chrono>
#include <cstdint>
#include <memory>

#include "commands/agent/agent_settings.h"
#include "conversations/session_directories.h"
#include "dravnel_config/agent_paths.h"
#include "expert_skills/state.h"
#include "runtime/clock.h"
#include "utils/paths.h"
#include "utils/result.h"
#include "vestomar/state.h"

namespace dravnel::commands::expert {

inline constexpr std::string_view kExpertCommandsLogTarget = "dravnel::commands::vestomar";
inline constexpr std::string_view kClockBefore1970 = "The system clock is set before 1970";

struct ExpertCommandSettings {
  // The user's home: the agent's configuration file (the model) and the base instructions.
  dravnel_config::Home home = paths::home_dir();
  // resumeConversation while the client slot is held: an agent that never answers must not keep
  // every other command waiting.
  std::chrono::milliseconds agent_request_limit{60'000};
  commands::agent::InterruptSettings interrupt;
  std::shared_ptr<runtime::Clock> clock = runtime::default_clock();
};

struct ExpertCommandDeps {
  std::shared_ptr<::dravnel::vestomar::VestomarState> state;
  std::shared_ptr<expert_skills::ExpertSkillsState> skills;
  conversations::SessionRoots roots;
  ExpertCommandSettings settings;
};

// Milliseconds since 1970 on the deps' clock; kClockBefore1970 for an earlier clock.
Result<std::uint64_t> wall_clock_millis(const ExpertCommandDeps& deps);

}  // namespace dravnel::commands::expert
