#pragma once
// The per-conversation expert history document and its parts, with the byte-exact writer and the
// strict reader of the stored text.
//
// Integers are unsigned and must be non-negative JSON integers of their width (no fraction, no
// exponent). A key repeated in a record object fails the read; `display` and the appended inputs
// are generic values kept verbatim (objects in key order, a repeated key keeps its last value).
// Nesting deeper than 128 arrays/objects fails the read, and so does a leading byte-order mark.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "experts/expert.h"
#include "experts/run_context.h"
#include "experts/run_context_json.h"
#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::expert_history {

using experts::ExpertRunContext;
using experts::serialize_expert_run_context;

inline constexpr std::uint32_t kExpertHistorySchemaVersion = 1;
inline constexpr std::size_t kExpertHistoryDepthLimit = 128;

// Offer kinds: an expert for a task that runs without one, or a change of the task's expert.
inline constexpr std::string_view kOfferKindRecommend = "recommend";
inline constexpr std::string_view kOfferKindSwitch = "switch";

struct RecommendationPolicy {
  std::vector<std::string> rejected_expert_ids;
  std::uint32_t consecutive_rejections = 0;
  bool stopped = false;

  bool operator==(const RecommendationPolicy&) const = default;
};

struct ExpertChoiceOffer {
  std::string request_id;
  std::string original_question;
  std::string kind;  // kOfferKindRecommend or kOfferKindSwitch when written by us; any text is read
  std::uint64_t expires_at = 0;
  experts::ExpertSnapshot target;
  std::optional<experts::ExpertSnapshot> selected;

  bool operator==(const ExpertChoiceOffer&) const = default;
};

struct ExpertChoiceDecision {
  bool requested_accepted = false;
  bool accepted = false;
  std::uint64_t decided_at = 0;
  std::optional<std::vector<Json>> appended_inputs;
};

struct ExpertChoiceRecord {
  bool cancelled = false;
  ExpertChoiceOffer offer;
  std::optional<ExpertChoiceDecision> decision;
};

struct ExpertAttempt {
  ExpertRunContext context;
  std::uint64_t start_offset = 0;
  std::uint64_t submitted_at = 0;
  bool accepted = false;
  bool internal_stop = false;
  std::vector<std::string> expert_question_call_ids;
  std::optional<ExpertChoiceRecord> choice;
  Json display;  // any value, null included
};

struct ExpertSessionHistory {
  std::uint32_t schema_version = kExpertHistorySchemaVersion;
  std::string session_id;
  std::string rollout_path;
  RecommendationPolicy policy;
  std::vector<ExpertAttempt> attempts;
};

// A history with no attempts and the initial policy.
ExpertSessionHistory new_expert_history(std::string session_id, std::string rollout_path);

void serialize_expert_history(std::string& out, const ExpertSessionHistory& history);
std::string serialize_expert_history(const ExpertSessionHistory& history);
// An offer's compact text as the history writes it (its size is what the offer limits count).
std::string serialize_expert_choice_offer(const ExpertChoiceOffer& offer);

// The whole text of a history file: surrounding white space allowed, nothing else.
Result<ExpertSessionHistory> parse_expert_history(std::string_view text);

// Record readers, for documents that embed these records.
Result<ExpertSessionHistory> read_expert_history(JsonNode node);
Result<ExpertAttempt> read_expert_attempt(JsonNode node);
Result<RecommendationPolicy> read_recommendation_policy(JsonNode node);
Result<ExpertChoiceRecord> read_expert_choice(JsonNode node);
Result<ExpertChoiceOffer> read_expert_choice_offer(JsonNode node);
Result<ExpertChoiceDecision> read_expert_choice_decision(JsonNode node);

}  // namespace dravnel::expert_history
