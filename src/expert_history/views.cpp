/*
 * Builds JSON values from history records, each larger part nesting the values of the smaller
 * ones, with absent optional parts written as null. An attempt comes in two forms: its eight
 * members as stored, and a view that starts from that value and adds what the web interface reads.
 * The additions go into a fresh value, so the attempt itself is never changed.
 */
#include "expert_history/views.h"

#include "experts/expert_json.h"
#include "experts/run_context_json.h"

namespace dravnel::expert_history {

std::string question_call_id(std::string_view request_id) {
  return std::string(kQuestionCallIdPrefix) + std::string(request_id);
}

Json offer_view(const ExpertChoiceOffer& offer) {
  return Json{
      {"requestId", offer.request_id},
      {"originalQuestion", offer.original_question},
      {"kind", offer.kind},
      {"expiresAt", offer.expires_at},
      {"target", experts::expert_snapshot_value(offer.target)},
      {"selected", offer.selected ? experts::expert_snapshot_value(*offer.selected) : Json()},
  };
}

Json recommendation_policy_value(const RecommendationPolicy& policy) {
  return Json{{"rejectedExpertIds", policy.rejected_expert_ids},
              {"consecutiveRejections", policy.consecutive_rejections},
              {"stopped", policy.stopped}};
}

// Absent appended inputs give null, while a present but empty list gives [], so the two stay
// distinguishable.
Json expert_choice_decision_value(const ExpertChoiceDecision& decision) {
  return Json{{"requestedAccepted", decision.requested_accepted},
              {"accepted", decision.accepted},
              {"decidedAt", decision.decided_at},
              {"appendedInputs",
               decision.appended_inputs ? Json(*decision.appended_inputs) : Json()}};
}

namespace {

Json choice_value(const ExpertChoiceRecord& choice) {
  return Json{{"cancelled", choice.cancelled},
              {"offer", offer_view(choice.offer)},
              {"decision",
               choice.decision ? expert_choice_decision_value(*choice.decision) : Json()}};
}

// Puts back `layout.nodes` when the stored display dropped it.
void restore_layout_nodes(Json& display) {
  if (!display.is_object()) return;
  auto parts = display.find("parts");
  auto layout = display.find("layout");
  if (parts == display.end() || layout == display.end() || !layout->is_object()) return;
  // A `nodes` member that is already there wins, even when it differs from `parts` or is null.
  if (layout->contains("nodes")) return;
  (*layout)["nodes"] = *parts;
}

}  // namespace

Json expert_attempt_value(const ExpertAttempt& attempt) {
  return Json{
      {"context", experts::expert_run_context_value(attempt.context)},
      {"startOffset", attempt.start_offset},
      {"submittedAt", attempt.submitted_at},
      {"accepted", attempt.accepted},
      {"internalStop", attempt.internal_stop},
      {"expertQuestionCallIds", attempt.expert_question_call_ids},
      {"choice", attempt.choice ? choice_value(*attempt.choice) : Json()},
      {"display", attempt.display},
  };
}

Json attempt_view(const ExpertAttempt& attempt) {
  Json view = expert_attempt_value(attempt);
  Json& display = view["display"];
  // Must come before the display is copied into the offer's inputs below, or that copy would lack
  // the restored nodes. For example, {"parts":[1],"layout":{}} becomes
  // {"parts":[1],"layout":{"nodes":[1]}}, and inputs then holds that whole object as its one
  // element.
  restore_layout_nodes(display);
  // Without a choice the member stays null, with no call id or inputs added.
  if (!attempt.choice) return view;
  Json& choice = view["choice"];
  choice["callId"] = question_call_id(attempt.choice->offer.request_id);
  choice["offer"]["inputs"] = Json::array({display});
  return view;
}

}  // namespace dravnel::expert_history
