#pragma once
// vestomar_stop_and_wait {sessionId, internal}: the stop button of expert tasks. It interrupts the
// conversation's task and waits for its history, refuses the conversation's pending approval and
// question requests, and records in the expert history whether the system (internal) or the user
// stopped the task. Holds the client slot for its whole run.
#include <string_view>

#include "commands/agent/agent_settings.h"
#include "utils/result.h"
#include "vestomar/state.h"

namespace dravnel::commands::agent {

using ::dravnel::vestomar::kVestomarNotStarted;
inline constexpr std::string_view kExpertHistoryNotInitialized = "Expert history is not initialized";
inline constexpr std::string_view kExpertTaskNotSubmitted = "Expert task has not been submitted";
inline constexpr std::string_view kCancellationNotSaved =
    "任务已停止，但取消状态未能保存。请重试停止，否则重启后旧任务可能自动恢复。";

Status vestomar_stop_and_wait(::dravnel::vestomar::VestomarState& state, std::string_view session_id,
                              bool internal, const InterruptSettings& settings = {});

}  // namespace dravnel::commands::agent
