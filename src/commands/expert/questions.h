#pragma once
// Expert questions and decisions.
//
// vestomar_record_expert_offer {sessionId, logicalTurnId, offer}: the assistant ended a turn by
// asking whether to bring in (or switch to) an expert. The offer is recorded as the choice of the
// task's current attempt only when the turn really ended with that question (byte for byte) and
// did nothing else; the question's call id is kept (at most 64 per attempt) even when the offer
// itself is then refused. Holds the client slot for its whole run; takes the history store's lock
// twice and reads the rollout without it. Answers null.
//
// vestomar_decide_expert_question {sessionId, logicalTurnId, requestId, accepted,
// appendedInputs?}: records the user's answer and keeps the recommendation policy: an accepted,
// in-time recommendation resets the rejection count; any other recommendation outcome rejects the
// expert and counts, and two in a row stop recommendations. A repeated identical decision answers
// the stored one. Store lock only. Answers the decision.
//
// vestomar_expert_policy {sessionId, policy}: replaces the policy, only ever forward: stopped
// recommendations stay stopped and rejected experts stay rejected. Store lock only. Answers null.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/expert/expert_deps.h"
#include "commands/registry.h"
#include "expert_history/history.h"
#include "utils/json.h"

namespace dravnel::commands::expert {

inline constexpr std::string_view kVestomarRecordExpertOffer = "vestomar_record_expert_offer";
inline constexpr std::string_view kVestomarDecideExpertQuestion = "vestomar_decide_expert_question";
inline constexpr std::string_view kVestomarExpertPolicy = "vestomar_expert_policy";

inline constexpr std::size_t kMaxQuestionsPerAttempt = 64;
inline constexpr std::size_t kMaxQuestionCallIdBytes = 256;
inline constexpr std::size_t kMaxRequestIdBytes = 128;
inline constexpr std::size_t kMaxOfferBytes = 4'194'304;
inline constexpr std::size_t kMaxAppendedInputs = 128;
inline constexpr std::size_t kMaxAppendedInputBytes = 4'194'304;
inline constexpr std::size_t kMaxRejectedExperts = 128;
inline constexpr std::size_t kMaxRejectedIdBytes = 64;
inline constexpr std::uint32_t kStopAfterRejections = 2;

inline constexpr std::string_view kTurnNotFinished = "Expert recommendation turn is not finished";
inline constexpr std::string_view kExpertTaskMissing = "Expert task is missing";
inline constexpr std::string_view kRecommendationNoTask = "Expert recommendation has no matching task";
inline constexpr std::string_view kNotExecutionFree =
    "Expert recommendation was not a completed, execution-free turn";
inline constexpr std::string_view kInvalidQuestionIdentity = "Invalid expert question identity";
inline constexpr std::string_view kHistoryNotInitialized = "Expert history is not initialized";
inline constexpr std::string_view kQuestionNoTask = "Expert question has no matching task";
inline constexpr std::string_view kTooManyQuestions = "Too many expert questions in one task";
inline constexpr std::string_view kInvalidChoiceSnapshot = "Invalid expert choice snapshot";
inline constexpr std::string_view kChoiceNoRunningTask = "Expert choice has no matching running task";
inline constexpr std::string_view kChoiceExpertMismatch = "Expert choice does not match the initial task expert";
inline constexpr std::string_view kChoiceUnverified = "Expert choice has no verified question";
inline constexpr std::string_view kChoiceCannotBeReplaced = "Expert choice cannot be replaced";
inline constexpr std::string_view kInvalidAppendedInput = "Invalid appended expert input";
inline constexpr std::string_view kDecisionNoRunningTask = "Expert decision has no matching running task";
inline constexpr std::string_view kChoiceIdentityMismatch = "Expert choice identity mismatch";
inline constexpr std::string_view kResolvedDifferently = "Expert choice was already resolved differently";
inline constexpr std::string_view kResolveSwitchFirst = "Resolve expert switch before appending input";
inline constexpr std::string_view kTooManyRejected = "Too many rejected experts";
inline constexpr std::string_view kDecisionNotSaved = "Expert decision was not saved";
inline constexpr std::string_view kInvalidPolicy = "Invalid recommendation policy";
inline constexpr std::string_view kCannotRestart = "Recommendations cannot restart in this conversation";
inline constexpr std::string_view kCannotForget = "Rejected experts cannot be forgotten in this conversation";

Status vestomar_record_expert_offer(const ExpertCommandDeps& deps, const std::string& session_id,
                                    const std::string& logical_turn_id,
                                    const expert_history::ExpertChoiceOffer& offer);

Result<expert_history::ExpertChoiceDecision> vestomar_decide_expert_question(
    const ExpertCommandDeps& deps, const std::string& session_id, const std::string& logical_turn_id,
    const std::string& request_id, bool accepted, const std::optional<std::vector<Json>>& appended_inputs);

Status vestomar_expert_policy(const ExpertCommandDeps& deps, const std::string& session_id,
                              const expert_history::RecommendationPolicy& policy);

Status register_question_commands(CommandRegistry& registry, const ExpertCommandDeps& deps);

}  // namespace dravnel::commands::expert
