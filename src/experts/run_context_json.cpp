/*
 * Writes the run context as compact text, as a generic JSON value and as an ordered record, and
 * reads it back strictly. The same four member names are repeated in each of these forms, so a new
 * or renamed member has to change in all of them.
 */
#include "experts/run_context_json.h"

#include "experts/expert_json.h"
#include "utils/json_text.h"
#include "experts/record_reader.h"

namespace dravnel::experts {

void serialize_expert_run_context(std::string& out, const ExpertRunContext& context) {
  // The lambda selects the appending overload of serialize_expert_badge, which also has a form
  // that returns a string.
  ObjectWriter(out)
      .string("configurationId", context.configuration_id)
      .string("logicalTurnId", context.logical_turn_id)
      .boolean("continuation", context.continuation)
      .nullable("expert", context.expert,
                [](std::string& o, const ExpertBadge& b) { serialize_expert_badge(o, b); })
      .end();
}

std::string serialize_expert_run_context(const ExpertRunContext& context) {
  std::string out;
  serialize_expert_run_context(out, context);
  return out;
}

Result<ExpertRunContext> read_expert_run_context(JsonNode node) {
  ExpertRunContext context;
  // A missing or null `expert` leaves the optional empty; otherwise read_expert_badge has to
  // accept the value.
  TRY(read_expert_record(node, "ExpertRunContext",
                  {
                      field("configurationId", context.configuration_id),
                      field("logicalTurnId", context.logical_turn_id),
                      field("continuation", context.continuation),
                      field("expert", context.expert, read_expert_badge),
                  }));
  return context;
}

Json expert_run_context_value(const ExpertRunContext& context) {
  return Json{{"configurationId", context.configuration_id},
              {"logicalTurnId", context.logical_turn_id},
              {"continuation", context.continuation},
              {"expert", context.expert ? expert_badge_value(*context.expert) : Json()}};
}

OrderedJson expert_run_context_record(const ExpertRunContext& context) {
  OrderedJson record = OrderedJson::object();
  record["configurationId"] = context.configuration_id;
  record["logicalTurnId"] = context.logical_turn_id;
  record["continuation"] = context.continuation;
  if (context.expert) {
    const ExpertBadge& badge = *context.expert;
    // The badge is spelled out here because expert_badge_value returns a Json with sorted keys,
    // which would put iconUrl before id.
    record["expert"] = OrderedJson{{"id", badge.id},
                                   {"version", badge.version},
                                   {"name", badge.name},
                                   {"iconUrl", badge.icon_url}};
  } else {
    // The key stays present with null, so the record has the same four members with or without an
    // expert.
    record["expert"] = nullptr;
  }
  return record;
}

}  // namespace dravnel::experts
