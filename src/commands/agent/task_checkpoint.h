#pragma once
// Whether a task's final event has reached the rollout file: the scan that tells a caller the
// task's history is complete, so the conversation can be changed safely.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::commands::agent {

inline constexpr std::string_view kHistoryTruncated =
    "Conversation history was truncated during the task";
inline constexpr std::string_view kAnotherTaskStarted =
    "Another task started before the expert handoff";
inline constexpr std::string_view kInvalidConversationHistory = "Invalid conversation history: {}";

// Reads the rollout from `start_offset` to its end. The agent's "event_msg" records count (the
// back end's own, which carry "debugSource", do not); from the first "task_started" on, a payload
// JSON-equal to `expected` is found. A second "task_started" fails even after a match. A record cut
// short by the end of the file (the agent is still writing it) ends the scan with false. Blocking.
Result<bool> scan_task_checkpoint(const std::filesystem::path& rollout_path,
                                  std::uint64_t start_offset, const Json& expected);

}  // namespace dravnel::commands::agent
