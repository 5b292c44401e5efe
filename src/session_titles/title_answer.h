#pragma once
// Reading a title conversation's answer from its agent events: streamed deltas are collected,
// final messages (an "agent_message", or an assistant message item in "item_completed",
// "response_item" or "raw_response_item") replace one another, "task_complete" ends the answer
// and an error or an aborted turn fails it.
#include <optional>
#include <string>
#include <string_view>

#include "utils/json.h"

namespace dravnel::session_titles {

inline constexpr std::string_view kTitleGenerationFailed = "Title generation failed";
inline constexpr std::string_view kTitleTurnAborted = "Title generation turn aborted";

struct TitleAnswer {
  std::optional<std::string> final_message;
  std::string deltas;
};

struct TitleEventOutcome {
  enum class Kind { Continue, Complete, Failed };
  Kind kind = Kind::Continue;
  std::string failure;  // Failed: the agent's message, or one of the texts above
};

// Applies one event (`msg`, the agent's event object) to `answer`. Events that are no object or
// carry no text `type` are ignored.
TitleEventOutcome apply_title_event(const Json& msg, TitleAnswer& answer);

// The text of a message's content: a string as it is; an array as the concatenated `text` of its
// "text", "input_text" and "output_text" parts; an object as its `text`, else its `content`, when
// that is a string (else empty); any other value empty. nullopt when there is no content.
std::optional<std::string> content_text(const Json* content);

// The trimmed text of an assistant message item (type "agent_message" or "message", any role but
// "user"), also in the single-key form {"AgentMessage": {...}} whose key names the type in
// CamelCase. nullopt for other items and for blank text.
std::optional<std::string> item_text(const Json& item);

}  // namespace dravnel::session_titles
