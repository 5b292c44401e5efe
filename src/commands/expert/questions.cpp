/*
 * Three commands that move an expert question through the stored session history: an offer is
 * recorded on the last attempt, a decision then resolves it and may change the recommendation
 * policy, and the policy can also be replaced directly. Every write goes through change_history,
 * which loads, changes and saves under the store's lock, so each change checks again that the last
 * attempt is still the one it means. An offer must be recorded before it can be decided, and both
 * steps accept an identical repeat without changing the outcome.
 */
#include "commands/expert/questions.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "commands/expert/bound_history.h"
#include "commands/expert/configure_session.h"
#include "commands/expert/question_checks.h"
#include "commands/agent/interrupt.h"
#include "expert_history/store.h"
#include "expert_history/views.h"
#include "utils/log.h"
#include "vestomar/rollout.h"

namespace dravnel::commands::expert {
namespace {

namespace vm = ::dravnel::vestomar;
using expert_history::ExpertAttempt;
using expert_history::ExpertChoiceDecision;
using expert_history::ExpertChoiceOffer;
using expert_history::ExpertSessionHistory;

// Drops the bool, which the callers use only because change_history needs a value to return.
Status as_status(Result<bool> done) {
  if (!done) return fail(std::move(done).error());
  return ok();
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A load-change-save under the store's lock. `change` works on the loaded history; the history is
// saved whenever `change` succeeds, also when it changed nothing.
template <class T, class Change>
Result<T> change_history(vm::VestomarState& state, const std::string& session_id, Change&& change) {
  auto& store = *state.expert_history;
  std::lock_guard lock(store.lock());
  auto loaded = TRY(expert_history::load_expert_history(store.root(), session_id));
  if (!loaded) return fail(std::string(kHistoryNotInitialized));
  // A failing change returns here, before the save, so whatever it had already altered in the
  // loaded copy is discarded. The change callbacks rely on this and may fail halfway without
  // undoing anything.
  auto result = TRY(change(*loaded));
  TRY(expert_history::save_expert_history(store.root(), *loaded));
  return result;
}

// The offer's own rules: kind and selected expert, identity, question text, expiry and size.
bool offer_is_valid(const ExpertChoiceOffer& offer, const std::string& question_id) {
  if (offer.kind == expert_history::kOfferKindRecommend) {
    // A recommendation is made to a task without an expert, so a selected one contradicts it; a
    // switch needs a selected expert that differs from the target.
    if (offer.selected) return false;
  } else if (offer.kind == expert_history::kOfferKindSwitch) {
    if (!offer.selected || offer.selected->id() == offer.target.id()) return false;
  } else {
    return false;
  }
  if (offer.request_id.empty() || offer.request_id.size() > kMaxRequestIdBytes) return false;
  if (expert_history::question_call_id(offer.request_id) != question_id) return false;
  // Two forms are accepted: text that begins with the marker for this kind and target, with
  // anything after it, or text that is as a whole an expert call naming the target. The second
  // form does not carry the kind.
  const bool asked = offer.original_question.starts_with(expert_question_marker(offer.kind, offer.target.id())) ||
                     matches_expert_call(offer.original_question, offer.target.id());
  if (!asked) return false;
  // The byte limit is repeated here because the marker form does not pass through the check in
  // matches_expert_call. The expiry only has to be set; whether it has passed is judged when the
  // decision is made.
  return offer.original_question.size() <= kMaxExpertCallBytes && offer.expires_at != 0 &&
         expert_history::serialize_expert_choice_offer(offer).size() <= kMaxOfferBytes;
}

// Step 9: the question's call id joins the attempt's verified questions.
Status record_question(vm::VestomarState& state, const std::string& session_id, const std::string& configuration_id,
                       const std::string& question_id) {
  return as_status(change_history<bool>(state, session_id, [&](ExpertSessionHistory& history) -> Result<bool> {
           // The caller picked the attempt from a history it loaded earlier, so the configuration
           // id is compared again under the lock; a newer attempt must not receive this question.
           if (history.attempts.empty() || history.attempts.back().context.configuration_id != configuration_id) {
             return fail(std::string(kQuestionNoTask));
           }
           auto& ids = history.attempts.back().expert_question_call_ids;
           // An id already listed succeeds even when the list is full, so sending the same offer
           // again is not refused by the limit.
           if (!contains(ids, question_id)) {
             if (ids.size() >= kMaxQuestionsPerAttempt) return fail(std::string(kTooManyQuestions));
             ids.push_back(question_id);
           }
           return true;
         }));
}

// Steps 11 and 12: the offer becomes the attempt's choice, once.
Status record_choice(vm::VestomarState& state, const std::string& session_id, const std::string& configuration_id,
                     const std::string& question_id, const ExpertChoiceOffer& offer) {
  return as_status(change_history<bool>(state, session_id, [&](ExpertSessionHistory& history) -> Result<bool> {
           if (history.attempts.empty()) return fail(std::string(kChoiceNoRunningTask));
           ExpertAttempt& attempt = history.attempts.back();
           if (attempt.context.configuration_id != configuration_id || attempt.internal_stop) {
             return fail(std::string(kChoiceNoRunningTask));
           }
           // The badge the attempt must have started with: none for a recommendation, the selected
           // expert's for a switch. Comparing optionals covers both cases, so a recommendation for
           // an attempt that already has an expert is refused.
           const std::optional<experts::ExpertBadge> expected =
               offer.selected ? std::optional(experts::snapshot_badge(*offer.selected)) : std::nullopt;
           if (attempt.context.continuation || attempt.context.expert != expected) {
             return fail(std::string(kChoiceExpertMismatch));
           }
           // Holds only after record_question has saved the id, which is why the caller runs that
           // step first.
           if (!contains(attempt.expert_question_call_ids, question_id)) return fail(std::string(kChoiceUnverified));
           // Sending the same offer again succeeds and leaves the stored record alone, including a
           // decision already made on it. An offer with another request id or any difference in
           // its JSON view is refused, so a choice is never overwritten.
           if (attempt.choice) {
             const auto& stored = attempt.choice->offer;
             const bool same = expert_history::question_call_id(stored.request_id) == question_id &&
                               json_equal(expert_history::offer_view(stored), expert_history::offer_view(offer));
             if (!same) return fail(std::string(kChoiceCannotBeReplaced));
             return true;
           }
           attempt.choice = expert_history::ExpertChoiceRecord{.cancelled = false, .offer = offer, .decision = {}};
           return true;
         }));
}

bool same_inputs(const std::optional<std::vector<Json>>& a, const std::optional<std::vector<Json>>& b) {
  // Absent inputs equal only absent inputs; absent and an empty list are different answers.
  if (!a || !b) return !a && !b;
  // The four-iterator form also compares lengths, so a list that is merely a prefix of the other
  // is not equal.
  return std::equal(a->begin(), a->end(), b->begin(), b->end(),
                    [](const Json& x, const Json& y) { return json_equal(x, y); });
}

// A recommendation declined, expired or answered with more input: the expert is rejected, and
// two rejections in a row stop recommendations in this conversation.
Status count_rejection(expert_history::RecommendationPolicy& policy, const std::string& expert_id) {
  // The id is listed once, but the counter below rises on every call: rejecting the same expert
  // twice in a row gives one id, a count of 2 and stopped recommendations.
  if (!contains(policy.rejected_expert_ids, expert_id)) {
    if (policy.rejected_expert_ids.size() >= kMaxRejectedExperts) return fail(std::string(kTooManyRejected));
    policy.rejected_expert_ids.push_back(expert_id);
  }
  // Stays at the maximum instead of wrapping to 0, which would make a long run of rejections look
  // like none.
  if (policy.consecutive_rejections < std::numeric_limits<std::uint32_t>::max()) ++policy.consecutive_rejections;
  if (policy.consecutive_rejections >= kStopAfterRejections) policy.stopped = true;
  return ok();
}

// Reader for the optional appendedInputs argument; it checks only that the value is an array and
// copies the elements as they are.
Result<std::vector<Json>> read_json_array(JsonNode node) {
  if (!node->is_array()) {
    return fail(fmt::format("invalid type: {}, expected a sequence", describe_unexpected(*node)));
  }
  return std::vector<Json>(node->begin(), node->end());
}

}  // namespace

Status vestomar_record_expert_offer(const ExpertCommandDeps& deps, const std::string& session_id,
                                    const std::string& logical_turn_id, const ExpertChoiceOffer& offer) {
  auto& state = *deps.state;
  // The guard lives until the function returns, so the client cannot be replaced in the slot while
  // the turn is examined and recorded. The store's lock is taken inside it; code that needs both
  // must keep this order to avoid a deadlock.
  auto slot = state.client_slot->lock();
  if (!*slot) return fail(std::string(kVestomarNotStarted));
  auto client = *slot;
  // Tested before the interrupt below, so a turn still under way is refused rather than cut short.
  if (vm::has_active_task(client->lifecycle(), session_id)) return fail(std::string(kTurnNotFinished));
  TRY(commands::agent::interrupt_and_wait(*client, session_id, deps.settings.interrupt));

  const auto history = TRY(load_bound_expert_history(state, session_id));
  if (!history) return fail(std::string(kExpertTaskMissing));
  // Only the last attempt can take an offer, and only if it belongs to this logical turn and is
  // not a continuation.
  if (history->attempts.empty() || history->attempts.back().context.logical_turn_id != logical_turn_id ||
      history->attempts.back().context.continuation) {
    return fail(std::string(kRecommendationNoTask));
  }
  const ExpertAttempt& asked = history->attempts.back();
  // Reading begins at the attempt's own start offset, so messages and tool calls of earlier
  // attempts neither prove nor spoil this one.
  const auto items = TRY(vm::read_rollout_history(history->rollout_path, asked.start_offset, std::nullopt, true));
  // Whether the turn itself completed: a choice recorded earlier for it (the same offer sent again)
  // does not make it a different turn.
  auto turn_facts = attempt_facts(asked);
  turn_facts.choice.reset();
  // All three must hold: the turn completed, one of its agent messages equals the question
  // exactly, and no item shows the agent executing something.
  if (vm::classify_task_outcome(turn_facts, items) != vm::TaskOutcome::Completed ||
      !has_agent_message(items, offer.original_question) || has_execution_item(items)) {
    return fail(std::string(kNotExecutionFree));
  }

  const std::string question_id = expert_history::question_call_id(offer.request_id);
  if (question_id.empty() || question_id.size() > kMaxQuestionCallIdBytes) {
    return fail(std::string(kInvalidQuestionIdentity));
  }
  const std::string& configuration_id = asked.context.configuration_id;
  // Saved on its own before the offer is validated, so the verified question survives a refusal by
  // either of the next two steps. Merging the two saves would lose it, since a failed change is
  // not written.
  TRY(record_question(state, session_id, configuration_id, question_id));
  if (!offer_is_valid(offer, question_id)) return fail(std::string(kInvalidChoiceSnapshot));
  TRY(record_choice(state, session_id, configuration_id, question_id, offer));
  log::debug(kExpertCommandsLogTarget, "[expert] offer:recorded session={} request={} kind={} target={}", session_id,
             offer.request_id, offer.kind, offer.target.id());
  return ok();
}

Result<ExpertChoiceDecision> vestomar_decide_expert_question(const ExpertCommandDeps& deps,
                                                             const std::string& session_id,
                                                             const std::string& logical_turn_id,
                                                             const std::string& request_id, bool accepted,
                                                             const std::optional<std::vector<Json>>& appended_inputs) {
  // Read before the store's lock is taken, so time spent waiting for the lock does not make an
  // answer late.
  const std::uint64_t now = TRY(wall_clock_millis(deps));
  // Leaving the inputs out is fine, but a list that is given must hold 1 to 128 elements, and its
  // compact JSON must fit the byte limit.
  if (appended_inputs && (appended_inputs->empty() || appended_inputs->size() > kMaxAppendedInputs ||
                          dump_compact(Json(*appended_inputs)).size() > kMaxAppendedInputBytes)) {
    return fail(std::string(kInvalidAppendedInput));
  }
  auto decided = change_history<std::optional<ExpertChoiceDecision>>(
      *deps.state, session_id, [&](ExpertSessionHistory& history) -> Result<std::optional<ExpertChoiceDecision>> {
        if (history.attempts.empty()) return fail(std::string(kDecisionNoRunningTask));
        ExpertAttempt& attempt = history.attempts.back();
        if (attempt.context.logical_turn_id != logical_turn_id || attempt.internal_stop) {
          return fail(std::string(kDecisionNoRunningTask));
        }
        if (!attempt.choice || attempt.choice->offer.request_id != request_id) {
          return fail(std::string(kChoiceIdentityMismatch));
        }
        auto& choice = *attempt.choice;
        // Settled before expiry and policy are looked at: a repeat of the same answer returns the
        // stored decision, even after the offer has expired, and cannot count a second rejection.
        if (choice.decision) {
          if (choice.decision->requested_accepted == accepted &&
              same_inputs(choice.decision->appended_inputs, appended_inputs)) {
            return choice.decision;
          }
          return fail(std::string(kResolvedDifferently));
        }
        // The expiry instant itself is too late: with expires_at 1000, an acceptance at 999 is in
        // time and one at 1000 is not.
        const bool in_time = accepted && now < choice.offer.expires_at;
        bool effective = false;
        // A switch never touches the recommendation policy, whether it is accepted, declined or
        // late, and it takes no appended input.
        if (choice.offer.kind == expert_history::kOfferKindSwitch) {
          if (appended_inputs) return fail(std::string(kResolveSwitchFirst));
          effective = in_time;
        } else if (in_time && !appended_inputs) {
          effective = true;
          // Once recommendations have stopped, the count is left as it is; an acceptance does not
          // bring them back.
          if (!history.policy.stopped) history.policy.consecutive_rejections = 0;
        } else {
          // Also reached by an acceptance in time that carries appended input: requested_accepted
          // is then true while accepted is false.
          TRY(count_rejection(history.policy, choice.offer.target.id()));
        }
        // Keeps the user's answer beside its effect, because a repeat is compared with what was
        // asked and not with what came of it. A late yes is stored as requested true, accepted
        // false, and the same yes sent again still matches.
        choice.decision = ExpertChoiceDecision{
            .requested_accepted = accepted, .accepted = effective, .decided_at = now, .appended_inputs = appended_inputs};
        return choice.decision;
      });
  if (!decided) return fail(std::move(decided).error());
  if (!*decided) return fail(std::string(kDecisionNotSaved));
  log::debug(kExpertCommandsLogTarget, "[expert] decision:saved session={} request={} accepted={}", session_id, request_id,
             (*decided)->accepted);
  return std::move(**decided);
}

Status vestomar_expert_policy(const ExpertCommandDeps& deps, const std::string& session_id,
                              const expert_history::RecommendationPolicy& policy) {
  const bool ids_valid = policy.rejected_expert_ids.size() <= kMaxRejectedExperts &&
                         std::all_of(policy.rejected_expert_ids.begin(), policy.rejected_expert_ids.end(),
                                     [](const std::string& id) { return !id.empty() && id.size() <= kMaxRejectedIdBytes; });
  // A count of 2 or more must come with stopped set, the same rule count_rejection keeps, so a
  // policy of 2 rejections without the stop is refused.
  if (!ids_valid || (policy.consecutive_rejections >= kStopAfterRejections && !policy.stopped)) {
    return fail(std::string(kInvalidPolicy));
  }
  return as_status(change_history<bool>(*deps.state, session_id, [&](ExpertSessionHistory& history) -> Result<bool> {
           if (history.policy.stopped && !policy.stopped) return fail(std::string(kCannotRestart));
           // The new list must contain every stored id and may add more: with "a" stored, "a, b"
           // is accepted and "b" alone is refused.
           for (const auto& id : history.policy.rejected_expert_ids) {
             if (!contains(policy.rejected_expert_ids, id)) return fail(std::string(kCannotForget));
           }
           history.policy = policy;
           return true;
         }));
}

// Each handler captures its own copy of deps, because it runs long after this reference is gone.
// The first registration that fails returns at once and the remaining commands are not added.
Status register_question_commands(CommandRegistry& registry, const ExpertCommandDeps& deps) {
  TRY(registry.add(std::string(kVestomarRecordExpertOffer), RunMode::Spawned,
                   [deps](const CommandRequest& request) -> CommandResult {
                     Args args(request);
                     auto session_id = TRY(args.get<std::string>("sessionId"));
                     auto logical_turn_id = TRY(args.get<std::string>("logicalTurnId"));
                     auto offer = TRY(args.get<ExpertChoiceOffer>("offer", expert_history::read_expert_choice_offer));
                     TRY(vestomar_record_expert_offer(deps, session_id, logical_turn_id, offer));
                     return OrderedJson(nullptr);
                   }));
  TRY(registry.add(std::string(kVestomarDecideExpertQuestion), RunMode::Spawned,
                   [deps](const CommandRequest& request) -> CommandResult {
                     Args args(request);
                     auto session_id = TRY(args.get<std::string>("sessionId"));
                     auto logical_turn_id = TRY(args.get<std::string>("logicalTurnId"));
                     auto request_id = TRY(args.get<std::string>("requestId"));
                     auto accepted = TRY(args.get<bool>("accepted"));
                     auto inputs = TRY(args.get<std::optional<std::vector<Json>>>("appendedInputs", read_json_array));
                     auto decision = TRY(vestomar_decide_expert_question(deps, session_id, logical_turn_id,
                                                                         request_id, accepted, inputs));
                     return to_ordered(expert_history::expert_choice_decision_value(decision));
                   }));
  return registry.add(std::string(kVestomarExpertPolicy), RunMode::Spawned,
                      [deps](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        auto session_id = TRY(args.get<std::string>("sessionId"));
                        auto policy = TRY(args.get<expert_history::RecommendationPolicy>(
                            "policy", expert_history::read_recommendation_policy));
                        TRY(vestomar_expert_policy(deps, session_id, policy));
                        return OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::expert
