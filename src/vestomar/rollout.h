#pragma once
// Rollout files: the agent's per-conversation history, one JSON record per line
// ({"timestamp", "type", "payload", ...}). The agent appends to a file while we read it, so the
// last line may be unfinished; the back end appends whole lines of its own (agent error copies,
// approval decisions, message layouts) and never rewrites or truncates a file.
//
// History items returned by read_rollout_history, in file order:
//   "event_msg" record          -> its payload object (the agent event itself)
//   "response_item" record      -> {"type": "response_item", "payload": <payload>}
//   "approval_decision" record  -> {"type": "approval_decision", "payload": <payload>}
// Assistant messages, reasoning and ghost snapshots, skill invocations and calls, and the
// instruction texts the agent injects into a conversation by itself are left out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json.h"
#include "utils/result.h"
#include "utils/text.h"

namespace dravnel::vestomar {

// The shared helpers that rollout writers use; they live in utils.
using dravnel::now_millis;
using dravnel::path_text;
using dravnel::truncate_preview;

// Record kinds and the event types this module reads or writes.
inline constexpr std::string_view kRecordSessionMeta = "session_meta";
inline constexpr std::string_view kRecordEventMsg = "event_msg";
inline constexpr std::string_view kRecordResponseItem = "response_item";
inline constexpr std::string_view kRecordApprovalDecision = "approval_decision";
inline constexpr std::string_view kEventTaskStarted = "task_started";
inline constexpr std::string_view kEventTaskComplete = "task_complete";
inline constexpr std::string_view kEventTurnAborted = "turn_aborted";
inline constexpr std::string_view kEventRawResponseItem = "raw_response_item";
inline constexpr std::string_view kEventMessageLayout = "dravnel_user_message_layout";
// `debugSource` of the agent-event copies the back end appends.
inline constexpr std::string_view kDebugSourceHost = "dravnel_host";

// Failure texts (the braces are filled in by the functions).
inline constexpr std::string_view kRangeGone =
    "Rollout history no longer contains the recorded task range";
inline constexpr std::string_view kOpenFailed = "Failed to open rollout history {}: {}";
inline constexpr std::string_view kInvalidUtf8 = "Invalid rollout history UTF-8: {}";
inline constexpr std::string_view kInvalidJson = "Invalid rollout history JSON in {}: {}";
inline constexpr std::string_view kMissingAppendPath = "Missing rollout path for record append";
inline constexpr std::string_view kCreateParentFailed = "Failed to create rollout parent {}: {}";
inline constexpr std::string_view kOpenAppendFailed = "Failed to open rollout {} for append: {}";
inline constexpr std::string_view kAppendFailed = "Failed to append record to rollout {}: {}";

// Reads the bytes [start_offset, end) of the rollout file at `path`, where end is `end_offset`
// or, when absent, the file's length at the time of the call, and returns its history items.
// Without `end_offset` a last line that lacks its line feed is tolerated when it is cut inside a
// JSON value or inside a multi-byte character (it yields nothing); with `end_offset` every line
// must be whole. With `skip_task_debug_records`, the back end's own copies of task lifecycle
// events (records with `debugSource`) are left out so they cannot end a task range.
Result<std::vector<Json>> read_rollout_history(std::string_view path, std::uint64_t start_offset,
                                               std::optional<std::uint64_t> end_offset,
                                               bool skip_task_debug_records);

// The response item a history item carries: the `payload` of a {"type": "response_item"} item,
// the `item` (else `payload`) of a "raw_response_item" event; null for other items.
const Json* record_payload(const Json& item);

// True for an item whose `type` is "task_complete" or "turn_aborted".
bool is_task_end(const Json& item);

// "<skill>\n<name>NAME</name>\n<path>PATH</path>\nBODY\n</skill>" with NAME and PATH not empty.
bool is_skill_block(std::string_view text);
// An object of `type` "skill_reference", or with a member "skill_reference" or "SkillReference",
// anywhere inside `value`.
bool contains_skill_reference(const Json& value);
// A user-message text the agent adds by itself (environment context, AGENTS.md and user
// instructions, skills instructions, plan-mode texts, user shell commands).
bool is_injected_instruction_text(std::string_view text);

// ---- Task outcome of one expert attempt ---------------------------------------------------------
enum class TaskOutcome {
  Completed = 0,
  Cancelled = 1,
  AwaitingChoice = 2,
  DecisionPending = 3,
  Interrupted = 4,
  Uncertain = 5,
};

// "completed", "cancelled", "awaiting_choice", "decision_pending", "interrupted", "uncertain".
std::string_view task_outcome_status(TaskOutcome outcome);

// What the classification reads of an attempt of the expert history.
struct AttemptFacts {
  struct Choice {
    bool has_decision = false;
    bool cancelled = false;
  };
  bool internal_stop = false;
  std::optional<Choice> choice;
};

// Classifies the history items of one attempt's byte range.
TaskOutcome classify_task_outcome(const AttemptFacts& attempt, const std::vector<Json>& items);

// ---- Appending ------------------------------------------------------------------------------------
// Appends `record` as one compact JSON line at the end of the file (one write on a descriptor
// opened for appending, so lines of concurrent writers never interleave). Missing parent
// directories are created 0700 and a missing file 0600: rollouts hold conversations.
Status append_rollout_record(std::optional<std::string_view> path, const Json& record);

// Records the back end appends; `timestamp` is the decimal text of `now_ms`.
// The agent error copy: {conversationId, debugSource: "dravnel_host", payload: msg, timestamp,
// turnId, type: "event_msg"}.
Json agent_error_record(std::string_view conversation_id, std::string_view turn_id,
                        const Json& msg, std::uint64_t now_ms);
// {payload: {decision, id, method, params}, timestamp, type: "approval_decision"}.
Json approval_decision_record(std::uint64_t request_id, std::string_view method,
                              const Json& params, std::string_view decision,
                              std::uint64_t now_ms);
// {payload: <layout members, `type` = "dravnel_user_message_layout">, timestamp,
// type: "event_msg"}. `layout` must be an object.
Json message_layout_record(const Json& layout, std::uint64_t now_ms);

}  // namespace dravnel::vestomar
