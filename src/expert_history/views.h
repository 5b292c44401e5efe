#pragma once
// JSON values of history parts for the web interface and for comparisons. Objects are ordered by
// key; two views are equal when their values are (json_equal), whatever the order of building.
#include "expert_history/history.h"
#include "utils/json.h"

namespace dravnel::expert_history {

// The call id under which an offered question is recorded: "xml:" and the offer's request id.
inline constexpr std::string_view kQuestionCallIdPrefix = "xml:";
std::string question_call_id(std::string_view request_id);

// The six offer members, snapshots as their objects, a missing `selected` as null.
Json offer_view(const ExpertChoiceOffer& offer);
Json recommendation_policy_value(const RecommendationPolicy& policy);
Json expert_choice_decision_value(const ExpertChoiceDecision& decision);
// The eight attempt members as written.
Json expert_attempt_value(const ExpertAttempt& attempt);

// The attempt as the web interface reads it:
//  - a display object with `parts` and a `layout` object lacking `nodes` gets
//    `layout.nodes` = a copy of `parts` (the stored display drops it when it equals `parts`);
//  - a choice gets `callId` = "xml:" + the offer's request id, and its offer gets
//    `inputs` = [the display value after the first step].
Json attempt_view(const ExpertAttempt& attempt);

}  // namespace dravnel::expert_history
