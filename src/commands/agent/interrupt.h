#pragma once
// Stopping a conversation's task and waiting until it has really ended and its history is complete
// in the rollout file, so that the caller may change the conversation afterwards.
#include <string_view>

#include "commands/agent/agent_settings.h"
#include "utils/result.h"
#include "vestomar/client.h"

namespace dravnel::commands::agent {

inline constexpr std::string_view kInterruptConversation = "interruptConversation";
inline constexpr std::string_view kInterruptTimedOut =
    "Timed out waiting for the task and its history to stop; no skills were changed";
inline constexpr std::string_view kCannotIdentifyTask = "Cannot safely identify the active task";
inline constexpr std::string_view kLifecycleObserverClosed = "Task lifecycle observer closed";
inline constexpr std::string_view kCheckpointMissing = "Task history checkpoint is missing";
inline constexpr std::string_view kActiveTaskChanged =
    "The active task changed while waiting for its history";
inline constexpr std::string_view kHistoryScanFailed = "The history scan ended unexpectedly: {}";

// Asks the agent to interrupt the conversation's task when one is active, waits for the task to
// end, then scans the rollout (on the blocking pool, every `history_poll`) until the task's final
// event is there. Everything, the request included, ends at `settings.limit` with
// kInterruptTimedOut. Holds no lock while it waits. No record for the conversation: nothing to
// wait for.
Status interrupt_and_wait(::dravnel::vestomar::VestomarClient& client,
                          std::string_view conversation_id, const InterruptSettings& settings = {});

}  // namespace dravnel::commands::agent
