#include "experts/run_context_json.h"

#include "experts/expert_json.h"
#include "experts/json_text.h"

namespace dravnel::experts {

void serialize_expert_run_context(std::string& out, const ExpertRunContext& context) {
  out += '{';
  append_json_key(out, "configurationId");
  append_json_string(out, context.configuration_id);
  out += ',';
  append_json_key(out, "logicalTurnId");
  append_json_string(out, context.logical_turn_id);
  out += ',';
  append_json_key(out, "continuation");
  append_json_bool(out, context.continuation);
  out += ',';
  append_json_key(out, "expert");
  if (context.expert) {
    serialize_expert_badge(out, *context.expert);
  } else {
    out += "null";
  }
  out += '}';
}

std::string serialize_expert_run_context(const ExpertRunContext& context) {
  std::string out;
  serialize_expert_run_context(out, context);
  return out;
}

Result<ExpertRunContext> read_expert_run_context(JsonNode node) {
  ExpertRunContext context;
  TRY(read_record(node, "ExpertRunContext",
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
    record["expert"] = OrderedJson{{"id", badge.id},
                                   {"version", badge.version},
                                   {"name", badge.name},
                                   {"iconUrl", badge.icon_url}};
  } else {
    record["expert"] = nullptr;
  }
  return record;
}

}  // namespace dravnel::experts
