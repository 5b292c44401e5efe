#pragma once
// The expert history of a conversation, loaded only when it still belongs to the conversation's
// current rollout file.
#include <optional>
#include <string_view>

#include "expert_history/history.h"
#include "utils/result.h"
#include "vestomar/rollout.h"
#include "vestomar/state.h"

namespace dravnel::commands::expert {

inline constexpr std::string_view kHistoryPathMissing =
    "Conversation history path is missing; reload the session list";
inline constexpr std::string_view kHistoryPathChanged = "Expert conversation history path changed";

// None when the conversation has no history. Loads under the store's lock (released before the
// rollout map's lock is taken); kHistoryPathMissing when the conversation has no rollout path
// recorded, kHistoryPathChanged when it differs from the history's.
Result<std::optional<expert_history::ExpertSessionHistory>> load_bound_expert_history(
    ::dravnel::vestomar::VestomarState& state, std::string_view session_id);

// What the task outcome classification reads of an attempt.
::dravnel::vestomar::AttemptFacts attempt_facts(const expert_history::ExpertAttempt& attempt);

}  // namespace dravnel::commands::expert
