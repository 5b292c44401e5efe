#pragma once
// The expert catalog of the last successful Skills preparation, kept for the life of the process.
// Absent until a preparation succeeds; only the preparation changes it, holding the lock for its
// whole run, so readers wait while one runs.
#include <optional>
#include <string_view>
#include <vector>

#include "experts/expert.h"
#include "runtime/guarded.h"
#include "utils/result.h"

namespace dravnel::expert_skills {

inline constexpr std::string_view kSharedSkillsNotPrepared =
    "Shared expert Skills must be prepared before starting Vestomar";

struct ExpertSkillsState {
  runtime::Guarded<std::optional<std::vector<experts::Expert>>> prepared_catalog;
};

// Fails with kSharedSkillsNotPrepared while no catalog is prepared. Waits for a running
// preparation; the lock is released before it returns.
Status ensure_shared_skills_prepared(ExpertSkillsState& state);

}  // namespace dravnel::expert_skills
