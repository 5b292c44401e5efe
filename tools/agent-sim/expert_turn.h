#pragma once
// How the stand-in plays an expert task. The host hands a conversation over to expert
// instructions (a "<dravnel_experts_instructions>" block with a JSON line of the listed experts,
// and a "<dravnel_active_expert>" block); the stand-in then behaves as an agent following them:
//
//  - a first attempt whose message names a listed expert other than the selected one (by its
//    display name or its id) is answered with exactly the recommendation element
//    <expert_call name="ID"><reason>…</reason></expert_call> and nothing else;
//  - a continuation (the first text starts with "<dravnel_expert_continuation>") reports a plan
//    (tool use) and answers the user's request as the expert named in its header, or in ordinary
//    mode when the header names none;
//  - anything else, and every message starting with "/", is an ordinary turn.
#include <optional>
#include <string>
#include <string_view>

#include "utils/json.h"

namespace dravnel::agent_sim {

struct ExpertTurnPlan {
  std::string answer;
  // The steps of a plan_update reported before the answer; none for an execution-free turn.
  std::optional<OrderedJson> plan;
};

// None: an ordinary turn.
std::optional<ExpertTurnPlan> plan_expert_turn(std::string_view instructions, std::string_view first_text,
                                               std::string_view joined_text);

// The recommendation element for an expert, the reason XML-escaped.
std::string expert_call_text(std::string_view expert_id, std::string_view reason);

}  // namespace dravnel::agent_sim
