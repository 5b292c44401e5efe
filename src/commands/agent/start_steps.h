#pragma once
// The steps of the agent start and stop that need no agent: the agent's environment and the
// per-run tables that no client may outlive. (The title jobs' scratch directory that the start
// removes is session_titles/job_folders.h.)
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dravnel_config/agent_paths.h"
#include "utils/paths.h"
#include "vestomar/process.h"
#include "vestomar/state.h"

namespace dravnel::commands::agent {

inline constexpr std::string_view kTarvinoshVariable = "TARVINOSH";
inline constexpr std::string_view kVestomarHomeVariable = "VESTOMAR_HOME";
inline constexpr std::string_view kPathVariable = "PATH";
inline constexpr std::string_view kDataRootWithoutHome = "~/.dravnel";
inline constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// TARVINOSH, VESTOMAR_HOME and PATH, in this order: the data root as text (invalid UTF-8
// replaced; "~/.dravnel" without a home) and the application's PATH when it is set and valid
// text (else the system default).
::dravnel::vestomar::EnvironmentList agent_environment_list(const dravnel_config::Home& home,
                                                            const paths::Environment& environment);

// Empties, each under its own lock and in this order: pending approvals, expert configurations,
// runtime_directories, workspace_directories, rollout_paths, background conversations, the title
// job queue, rollout_cwd_cache. The last-user-message cache stays.
void clear_run_tables(::dravnel::vestomar::VestomarState& state);

}  // namespace dravnel::commands::agent
