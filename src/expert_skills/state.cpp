/*
 * Tells whether a catalog is prepared; one with no experts still counts as prepared.
 */
#include "expert_skills/state.h"

namespace dravnel::expert_skills {

Status ensure_shared_skills_prepared(ExpertSkillsState& state) {
  auto catalog = state.prepared_catalog.lock();
  if (!catalog->has_value()) return fail(std::string(kSharedSkillsNotPrepared));
  return ok();
}

}  // namespace dravnel::expert_skills
