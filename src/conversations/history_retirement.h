#pragma once
// Retiring a deleted conversation's expert history: its directory is moved whole under the
// store's "deleted" folder (removed by a later agent start once old enough), never deleted in
// place, so a deletion that went wrong can still be recovered by hand.
#include <string_view>

#include "expert_history/store.h"
#include "utils/result.h"

namespace dravnel::conversations {

inline constexpr std::string_view kRetirementOwnershipMismatch =
    "Expert history retirement ownership mismatch";

// Under the store's lock: nothing to do when the store's root or the conversation's directory is
// missing; both must be real directories; a readable history must belong to `rollout_path`
// (an unreadable one is retired all the same, with a warning). Then the directory moves into a
// new staging folder under "<root>/deleted".
Status retire_expert_history(expert_history::ExpertHistoryStore& store, std::string_view session_id,
                             std::string_view rollout_path);

}  // namespace dravnel::conversations
