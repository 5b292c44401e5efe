/*
 * Ties a stored expert history to the rollout path now recorded for its conversation, and reduces
 * an attempt to the few facts that outcome classification needs.
 */
#include "commands/expert/bound_history.h"

#include "expert_history/store.h"

namespace dravnel::commands::expert {

Result<std::optional<expert_history::ExpertSessionHistory>> load_bound_expert_history(
    ::dravnel::vestomar::VestomarState& state, std::string_view session_id) {
  auto history = TRY(expert_history::load_expert_history_locked(*state.expert_history, session_id));
  // Comes before the path checks, so a conversation without expert history needs no recorded
  // rollout path.
  if (!history) return history;
  auto paths = state.rollout_paths->lock();
  auto found = paths->find(std::string(session_id));
  if (found == paths->end()) return fail(std::string(kHistoryPathMissing));
  // The paths are compared as text, without resolving them.
  if (found->second != history->rollout_path) return fail(std::string(kHistoryPathChanged));
  return history;
}

::dravnel::vestomar::AttemptFacts attempt_facts(const expert_history::ExpertAttempt& attempt) {
  ::dravnel::vestomar::AttemptFacts facts;
  facts.internal_stop = attempt.internal_stop;
  // Without a choice `facts.choice` is not set, which differs from a choice without a decision.
  if (attempt.choice) {
    facts.choice = ::dravnel::vestomar::AttemptFacts::Choice{
        .has_decision = attempt.choice->decision.has_value(), .cancelled = attempt.choice->cancelled};
  }
  return facts;
}

}  // namespace dravnel::commands::expert
