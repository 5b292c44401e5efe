#pragma once
// The stand-in's "app-server" mode: line-delimited JSON-RPC on two descriptors, the way the agent
// speaks it on its standard streams. One JSON object per line each way, no "jsonrpc" member.
#include "sim_options.h"

namespace dravnel::agent_sim {

inline constexpr std::string_view kNotificationPrefix = "vestomar/event/";
inline constexpr std::string_view kNotInitialized = "not initialized";
inline constexpr std::string_view kTurnAlreadyRunning = "A turn is already running";
// What the "malformed" fault writes before its answer.
inline constexpr std::string_view kMalformedLine = "{\"id\": this is not JSON";
inline constexpr std::string_view kSessionConfigured = "session_configured";

// Serves requests read from `in_fd` and writes answers, notifications and server requests to
// `out_fd` until the input ends (exit code 0), a crash fault fires (kExitCrash) or, in strict
// mode, the host breaks the protocol (kExitStrictViolation). Takes ownership of both
// descriptors; every thread it started has ended when it returns.
int run_app_server(int in_fd, int out_fd, const SimOptions& options);

}  // namespace dravnel::agent_sim
