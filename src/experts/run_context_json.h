#pragma once
// Text and JSON forms of the expert run context.
#include <string>

#include "experts/run_context.h"
#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::experts {

// Compact text {"configurationId","logicalTurnId","continuation","expert"}, expert null or badge.
void serialize_expert_run_context(std::string& out, const ExpertRunContext& context);
std::string serialize_expert_run_context(const ExpertRunContext& context);

// Strict read; `expert` may be missing or null; a full expert object there fails (no `iconUrl`).
Result<ExpertRunContext> read_expert_run_context(JsonNode node);

// Generic value (members in key order) and the declared-order record for event payloads.
Json expert_run_context_value(const ExpertRunContext& context);
OrderedJson expert_run_context_record(const ExpertRunContext& context);

}  // namespace dravnel::experts
