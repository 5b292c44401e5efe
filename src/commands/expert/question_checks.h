#pragma once
// What an expert question must look like, and what the turn that asked it must (not) contain:
// the checks that let an offer be recorded only for a turn that really ended with that question
// and did nothing else.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json.h"

namespace dravnel::commands::expert {

inline constexpr std::size_t kMaxExpertCallBytes = 16'384;

// "<__dravnel_expert_v1__>" kind ":" id "</__dravnel_expert_v1__>": the question form's prefix.
std::string expert_question_marker(std::string_view kind, std::string_view expert_id);

// The whole text, trimmed of Unicode white space at both ends, is
//   <expert_call WS name="ID" WS? > WS? <reason>REASON</reason> WS? </expert_call>
// with at least one white-space character after "<expert_call", REASON running to the first
// "</reason>", not blank and holding neither "<" nor ">", and the text at most 16,384 bytes.
bool matches_expert_call(std::string_view text, std::string_view expert_id);

// Some item is {"type": "agent_message", "message": <exactly the text>}.
bool has_agent_message(const std::vector<Json>& items, std::string_view text);

// Some item shows the agent doing something: a tool, function, computer, web-search or shell
// call inside an item_started / response_item / item_completed / raw_response_item (its "item",
// else its "payload"), or a plan, search, patch, command, MCP tool or image-view event.
bool has_execution_item(const std::vector<Json>& items);

}  // namespace dravnel::commands::expert
