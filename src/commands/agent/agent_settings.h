#pragma once
// The time limits and outside facts of the agent commands, in one settings object so tests can
// point them at a temporary home and shorten every wait.
#include <chrono>
#include <memory>
#include <string>

#include "config/build_config.h"
#include "dravnel_config/agent_paths.h"
#include "expert_history/retirement.h"
#include "runtime/clock.h"
#include "utils/paths.h"
#include "vestomar/process.h"

namespace dravnel::commands::agent {

struct InterruptSettings {
  // Covers the whole wait: the interrupt request, the end of the task and its history.
  std::chrono::milliseconds limit{15'000};
  // Between two scans of the rollout for the task's final event.
  std::chrono::milliseconds history_poll{25};
};

struct AgentSettings {
  // The user's home: the data root (the agent's VESTOMAR_HOME), its configuration file and Skill.
  dravnel_config::Home home = paths::home_dir();
  // The application's environment, for its PATH.
  paths::Environment environment = paths::Environment::process();
  ::dravnel::vestomar::SpawnSettings spawn;
  // The application's version, told to the agent in `initialize`.
  std::string app_version = std::string(config::built_in_config().version);
  // An agent that does not answer `initialize` within this time is ended and the start fails.
  std::chrono::milliseconds initialize_limit{30'000};
  InterruptSettings interrupt;
  std::chrono::seconds retired_history_retention = expert_history::kRetiredHistoryRetention;
  std::shared_ptr<runtime::Clock> clock = runtime::default_clock();
};

}  // namespace dravnel::commands::agent
