#include "expert_history/history.h"

#include "experts/expert_json.h"
#include "experts/json_text.h"

namespace dravnel::expert_history {

using experts::append_json_bool;
using experts::append_json_key;
using experts::append_json_string;
using experts::append_json_string_array;
using experts::append_json_uint;
using experts::append_json_value;

namespace {

void write_policy(std::string& out, const RecommendationPolicy& policy) {
  out += '{';
  append_json_key(out, "rejectedExpertIds");
  append_json_string_array(out, policy.rejected_expert_ids);
  out += ',';
  append_json_key(out, "consecutiveRejections");
  append_json_uint(out, policy.consecutive_rejections);
  out += ',';
  append_json_key(out, "stopped");
  append_json_bool(out, policy.stopped);
  out += '}';
}

void write_offer(std::string& out, const ExpertChoiceOffer& offer) {
  out += '{';
  append_json_key(out, "requestId");
  append_json_string(out, offer.request_id);
  out += ',';
  append_json_key(out, "originalQuestion");
  append_json_string(out, offer.original_question);
  out += ',';
  append_json_key(out, "kind");
  append_json_string(out, offer.kind);
  out += ',';
  append_json_key(out, "expiresAt");
  append_json_uint(out, offer.expires_at);
  out += ',';
  append_json_key(out, "target");
  experts::serialize_expert_snapshot(out, offer.target);
  out += ',';
  append_json_key(out, "selected");
  if (offer.selected) {
    experts::serialize_expert_snapshot(out, *offer.selected);
  } else {
    out += "null";
  }
  out += '}';
}

void write_decision(std::string& out, const ExpertChoiceDecision& decision) {
  out += '{';
  append_json_key(out, "requestedAccepted");
  append_json_bool(out, decision.requested_accepted);
  out += ',';
  append_json_key(out, "accepted");
  append_json_bool(out, decision.accepted);
  out += ',';
  append_json_key(out, "decidedAt");
  append_json_uint(out, decision.decided_at);
  out += ',';
  append_json_key(out, "appendedInputs");
  if (decision.appended_inputs) {
    out += '[';
    for (std::size_t i = 0; i < decision.appended_inputs->size(); ++i) {
      if (i) out += ',';
      append_json_value(out, (*decision.appended_inputs)[i]);
    }
    out += ']';
  } else {
    out += "null";
  }
  out += '}';
}

void write_choice(std::string& out, const ExpertChoiceRecord& choice) {
  out += '{';
  append_json_key(out, "cancelled");
  append_json_bool(out, choice.cancelled);
  out += ',';
  append_json_key(out, "offer");
  write_offer(out, choice.offer);
  out += ',';
  append_json_key(out, "decision");
  if (choice.decision) {
    write_decision(out, *choice.decision);
  } else {
    out += "null";
  }
  out += '}';
}

void write_attempt(std::string& out, const ExpertAttempt& attempt) {
  out += '{';
  append_json_key(out, "context");
  serialize_expert_run_context(out, attempt.context);
  out += ',';
  append_json_key(out, "startOffset");
  append_json_uint(out, attempt.start_offset);
  out += ',';
  append_json_key(out, "submittedAt");
  append_json_uint(out, attempt.submitted_at);
  out += ',';
  append_json_key(out, "accepted");
  append_json_bool(out, attempt.accepted);
  out += ',';
  append_json_key(out, "internalStop");
  append_json_bool(out, attempt.internal_stop);
  out += ',';
  append_json_key(out, "expertQuestionCallIds");
  append_json_string_array(out, attempt.expert_question_call_ids);
  out += ',';
  append_json_key(out, "choice");
  if (attempt.choice) {
    write_choice(out, *attempt.choice);
  } else {
    out += "null";
  }
  out += ',';
  append_json_key(out, "display");
  append_json_value(out, attempt.display);
  out += '}';
}

}  // namespace

ExpertSessionHistory new_expert_history(std::string session_id, std::string rollout_path) {
  ExpertSessionHistory history;
  history.session_id = std::move(session_id);
  history.rollout_path = std::move(rollout_path);
  return history;
}

void serialize_expert_history(std::string& out, const ExpertSessionHistory& history) {
  out += '{';
  append_json_key(out, "schemaVersion");
  append_json_uint(out, history.schema_version);
  out += ',';
  append_json_key(out, "sessionId");
  append_json_string(out, history.session_id);
  out += ',';
  append_json_key(out, "rolloutPath");
  append_json_string(out, history.rollout_path);
  out += ',';
  append_json_key(out, "policy");
  write_policy(out, history.policy);
  out += ',';
  append_json_key(out, "attempts");
  out += '[';
  for (std::size_t i = 0; i < history.attempts.size(); ++i) {
    if (i) out += ',';
    write_attempt(out, history.attempts[i]);
  }
  out += "]}";
}

std::string serialize_expert_history(const ExpertSessionHistory& history) {
  std::string out;
  serialize_expert_history(out, history);
  return out;
}

Result<RecommendationPolicy> read_recommendation_policy(JsonNode node) {
  RecommendationPolicy policy;
  TRY(read_record(node, "RecommendationPolicy",
                  {
                      field("rejectedExpertIds", policy.rejected_expert_ids),
                      field("consecutiveRejections", policy.consecutive_rejections),
                      field("stopped", policy.stopped),
                  }));
  return policy;
}

Result<ExpertChoiceOffer> read_expert_choice_offer(JsonNode node) {
  ExpertChoiceOffer offer;
  TRY(read_record(node, "ExpertChoiceOffer",
                  {
                      field("requestId", offer.request_id),
                      field("originalQuestion", offer.original_question),
                      field("kind", offer.kind),
                      field("expiresAt", offer.expires_at),
                      field("target", offer.target, experts::read_expert_snapshot),
                      field("selected", offer.selected, experts::read_expert_snapshot),
                  }));
  return offer;
}

Result<ExpertChoiceDecision> read_expert_choice_decision(JsonNode node) {
  ExpertChoiceDecision decision;
  TRY(read_record(node, "ExpertChoiceDecision",
                  {
                      field("requestedAccepted", decision.requested_accepted),
                      field("accepted", decision.accepted),
                      field("decidedAt", decision.decided_at),
                      field("appendedInputs", decision.appended_inputs),
                  }));
  return decision;
}

Result<ExpertChoiceRecord> read_expert_choice(JsonNode node) {
  ExpertChoiceRecord choice;
  std::optional<bool> cancelled;
  TRY(read_record(node, "ExpertChoiceRecord",
                  {
                      field("cancelled", cancelled),
                      field("offer", choice.offer, read_expert_choice_offer),
                      field("decision", choice.decision, read_expert_choice_decision),
                  }));
  choice.cancelled = cancelled.value_or(false);
  return choice;
}

Result<ExpertAttempt> read_expert_attempt(JsonNode node) {
  ExpertAttempt attempt;
  std::optional<std::vector<std::string>> call_ids;
  TRY(read_record(node, "ExpertAttempt",
                  {
                      field("context", attempt.context, experts::read_expert_run_context),
                      field("startOffset", attempt.start_offset),
                      field("submittedAt", attempt.submitted_at),
                      field("accepted", attempt.accepted),
                      field("internalStop", attempt.internal_stop),
                      field("expertQuestionCallIds", call_ids),
                      field("choice", attempt.choice, read_expert_choice),
                      field("display", attempt.display),
                  }));
  if (call_ids) attempt.expert_question_call_ids = std::move(*call_ids);
  return attempt;
}

Result<ExpertSessionHistory> read_expert_history(JsonNode node) {
  ExpertSessionHistory history;
  TRY(read_record(node, "ExpertSessionHistory",
                  {
                      field("schemaVersion", history.schema_version),
                      field("sessionId", history.session_id),
                      field("rolloutPath", history.rollout_path),
                      field("policy", history.policy, read_recommendation_policy),
                      field("attempts", history.attempts, read_expert_attempt),
                  }));
  return history;
}

Result<ExpertSessionHistory> parse_expert_history(std::string_view text) {
  auto document = TRY(StrictDocument::parse(text, kExpertHistoryDepthLimit));
  return read_expert_history(JsonNode(document.root(), &document));
}

}  // namespace dravnel::expert_history
