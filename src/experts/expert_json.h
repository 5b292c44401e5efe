#pragma once
// Reading and writing the expert records.
//
// Readers are strict (see utils/json.h read_record): members outside a record's list are skipped,
// a repeated, missing or mistyped member fails, null counts as a missing optional member, and an
// array of the members in declared order is accepted in place of the object. They read from a
// JsonNode, so command arguments and strict file documents take the same road.
//
// Writers produce byte-exact compact text (utils/json_text.h), every member always present,
// absent options as null. Value builders give generic JSON values (members in key order) for
// command results.
#include <string>
#include <string_view>

#include "experts/expert.h"
#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::experts {

inline constexpr std::string_view kSnapshotMatchesNoForm =
    "data did not match any variant of untagged enum ExpertSnapshot";

Result<Expert> read_expert(JsonNode node);
Result<ExpertPrompt> read_expert_prompt(JsonNode node);
Result<ExpertBadge> read_expert_badge(JsonNode node);
// A full expert when the value reads as one, else a badge, else kSnapshotMatchesNoForm.
Result<ExpertSnapshot> read_expert_snapshot(JsonNode node);

// One expert from a whole JSON text (a file that holds one expert record).
Result<Expert> parse_expert(std::string_view text);

void serialize_expert(std::string& out, const Expert& expert);
void serialize_expert_badge(std::string& out, const ExpertBadge& badge);
void serialize_expert_snapshot(std::string& out, const ExpertSnapshot& snapshot);
std::string serialize_expert(const Expert& expert);
std::string serialize_expert_badge(const ExpertBadge& badge);
std::string serialize_expert_snapshot(const ExpertSnapshot& snapshot);

Json expert_value(const Expert& expert);
Json expert_badge_value(const ExpertBadge& badge);
Json expert_snapshot_value(const ExpertSnapshot& snapshot);

}  // namespace dravnel::experts
