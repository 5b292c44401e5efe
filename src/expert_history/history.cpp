/*
 * Turns an expert session history into JSON text and back. The writers nest as the records do,
 * from history through attempt and choice down to offer and decision, and append to the string
 * they are given. The readers mirror them: field ties a JSON key to a struct member, and nested
 * records bring their own reader. TRY passes an error up through the levels, so a caller gets a
 * filled history or an error. A key is spelled once in the writer and once in the reader, and the
 * two must stay equal or stored data no longer reads back.
 */
#include "expert_history/history.h"

#include "experts/expert_json.h"
#include "utils/json_text.h"
#include "experts/record_reader.h"

namespace dravnel::expert_history {

using experts::read_expert_record;

namespace {


// Gives the snapshot serializer the same (out, value) shape as the other writers here, so that
// write_offer can pass it to nullable by name.
void write_snapshot(std::string& out, const experts::ExpertSnapshot& snapshot) {
  experts::serialize_expert_snapshot(out, snapshot);
}

void write_policy(std::string& out, const RecommendationPolicy& policy) {
  ObjectWriter(out)
      .string_array("rejectedExpertIds", policy.rejected_expert_ids)
      .uint("consecutiveRejections", policy.consecutive_rejections)
      .boolean("stopped", policy.stopped)
      .end();
}

// The target is written as a plain member because an offer has one from the start, while
// `selected` may be without a value and therefore goes through nullable.
void write_offer(std::string& out, const ExpertChoiceOffer& offer) {
  ObjectWriter(out)
      .string("requestId", offer.request_id)
      .string("originalQuestion", offer.original_question)
      .string("kind", offer.kind)
      .uint("expiresAt", offer.expires_at)
      .member("target", [&](std::string& o) { write_snapshot(o, offer.target); })
      .nullable("selected", offer.selected, write_snapshot)
      .end();
}

// The comma goes before every element but the first, so no elements give [] and two give [a,b]. An
// empty list is thus still written as an array when a decision has appended inputs.
void write_values(std::string& out, const std::vector<Json>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    append_json_value(out, values[i]);
  }
  out += ']';
}

void write_decision(std::string& out, const ExpertChoiceDecision& decision) {
  ObjectWriter(out)
      .boolean("requestedAccepted", decision.requested_accepted)
      .boolean("accepted", decision.accepted)
      .uint("decidedAt", decision.decided_at)
      .nullable("appendedInputs", decision.appended_inputs, write_values)
      .end();
}

void write_choice(std::string& out, const ExpertChoiceRecord& choice) {
  ObjectWriter(out)
      .boolean("cancelled", choice.cancelled)
      .member("offer", [&](std::string& o) { write_offer(o, choice.offer); })
      .nullable("decision", choice.decision, write_decision)
      .end();
}

// The context and the choice are objects with writers of their own, while `display` is handed to
// the writer as the value it is. A new member needs a line here and one in read_expert_attempt.
void write_attempt(std::string& out, const ExpertAttempt& attempt) {
  ObjectWriter(out)
      .member("context",
              [&](std::string& o) { serialize_expert_run_context(o, attempt.context); })
      .uint("startOffset", attempt.start_offset)
      .uint("submittedAt", attempt.submitted_at)
      .boolean("accepted", attempt.accepted)
      .boolean("internalStop", attempt.internal_stop)
      .string_array("expertQuestionCallIds", attempt.expert_question_call_ids)
      .nullable("choice", attempt.choice, write_choice)
      .value("display", attempt.display)
      .end();
}

}  // namespace

// Only the two strings are set; the policy, the attempts and the schema version keep the defaults
// of the struct. Both arguments are taken by value and moved, so a caller can give up its strings
// without a copy.
ExpertSessionHistory new_expert_history(std::string session_id, std::string rollout_path) {
  ExpertSessionHistory history;
  history.session_id = std::move(session_id);
  history.rollout_path = std::move(rollout_path);
  return history;
}

// Appends to `out` without clearing it, which lets a caller place the history inside a larger
// text. The overload that returns a string starts from an empty one and calls this.
void serialize_expert_history(std::string& out, const ExpertSessionHistory& history) {
  ObjectWriter(out)
      .uint("schemaVersion", history.schema_version)
      .string("sessionId", history.session_id)
      .string("rolloutPath", history.rollout_path)
      .member("policy", [&](std::string& o) { write_policy(o, history.policy); })
      .member("attempts",
              [&](std::string& o) {
                o += '[';
                for (std::size_t i = 0; i < history.attempts.size(); ++i) {
                  if (i) o += ',';
                  write_attempt(o, history.attempts[i]);
                }
                o += ']';
              })
      .end();
}

// Uses the same writer as the offer nested in a history, so both forms carry the same keys and
// read_expert_choice_offer can take either.
std::string serialize_expert_choice_offer(const ExpertChoiceOffer& offer) {
  std::string out;
  write_offer(out, offer);
  return out;
}

std::string serialize_expert_history(const ExpertSessionHistory& history) {
  std::string out;
  serialize_expert_history(out, history);
  return out;
}

// The fields refer to members of the local `policy`, which is filled in place. On an error TRY
// leaves the function before the return, so a half-filled policy is not handed out.
Result<RecommendationPolicy> read_recommendation_policy(JsonNode node) {
  RecommendationPolicy policy;
  TRY(read_expert_record(node, "RecommendationPolicy",
                  {
                      field("rejectedExpertIds", policy.rejected_expert_ids),
                      field("consecutiveRejections", policy.consecutive_rejections),
                      field("stopped", policy.stopped),
                  }));
  return policy;
}

Result<ExpertChoiceOffer> read_expert_choice_offer(JsonNode node) {
  ExpertChoiceOffer offer;
  // Both snapshots share one reader, although `target` is a plain member and `selected` may stay
  // without a value.
  TRY(read_expert_record(node, "ExpertChoiceOffer",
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
  TRY(read_expert_record(node, "ExpertChoiceDecision",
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
  // Read into an optional first, so that a record without a value for the key can be told apart
  // and taken as not cancelled.
  std::optional<bool> cancelled;
  TRY(read_expert_record(node, "ExpertChoiceRecord",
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
  TRY(read_expert_record(node, "ExpertAttempt",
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
  // Without a list in the record, the attempt keeps its default one. The optional is not used
  // again, so its strings can be moved out.
  if (call_ids) attempt.expert_question_call_ids = std::move(*call_ids);
  return attempt;
}

// read_expert_attempt reads one element of the attempts array, and an error in a single attempt
// fails the whole history.
Result<ExpertSessionHistory> read_expert_history(JsonNode node) {
  ExpertSessionHistory history;
  TRY(read_expert_record(node, "ExpertSessionHistory",
                  {
                      field("schemaVersion", history.schema_version),
                      field("sessionId", history.session_id),
                      field("rolloutPath", history.rollout_path),
                      field("policy", history.policy, read_recommendation_policy),
                      field("attempts", history.attempts, read_expert_attempt),
                  }));
  return history;
}

// The depth limit is given to the parser, so it applies before a reader descends into the records.
// Text that does not parse returns its error here.
Result<ExpertSessionHistory> parse_expert_history(std::string_view text) {
  auto document = TRY(StrictDocument::parse(text, kExpertHistoryDepthLimit));
  // The node holds a pointer to the local document, so all reading has to finish before this
  // function returns and the document is destroyed.
  return read_expert_history(JsonNode(document.root(), &document));
}

}  // namespace dravnel::expert_history
