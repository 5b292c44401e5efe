#pragma once
// The configuration steps that every agent start runs, in this order: ensure_default_config,
// ensure_default_model, install_markitdown_skill, ensure_quick_wake_shortcut, ensure_auto_start.
// They only log their failures: none of them stops the start.
#include "dravnel_config/agent_paths.h"
#include "dravnel_config/markitdown_skill.h"

namespace dravnel::dravnel_config {

void ensure_default_config(const Home& home = paths::home_dir());
// The agent always starts with the default model, whatever an earlier version or the user wrote.
void ensure_default_model(const Home& home = paths::home_dir());
void ensure_quick_wake_shortcut(const Home& home = paths::home_dir());
void ensure_auto_start(const Home& home = paths::home_dir());

// All five in the order above.
void run_startup_config_steps(const Home& home = paths::home_dir());

}  // namespace dravnel::dravnel_config
