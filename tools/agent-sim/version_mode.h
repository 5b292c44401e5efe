#pragma once
// "vestomar --version": prints the version line, with the deviations the version switches ask
// for (another text, an exit status, standard-error text, a delay or a hang, a flood of output).
#include "sim_options.h"

namespace dravnel::agent_sim {

// Returns the exit code.
int run_version(const VersionOptions& options, int out_fd, int err_fd);

}  // namespace dravnel::agent_sim
