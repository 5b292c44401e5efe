/*
 * Folds a stream of agent events into a TitleAnswer, one event per call of apply_title_event. The
 * event's `type` decides what happens: deltas are appended, whole messages overwrite the final
 * message, and an error, an abort or a completion is returned as the outcome. Items are unwrapped
 * from either of their two forms, then searched for text by message_text and content_text. Deltas
 * and final message are kept apart, so the caller chooses between them.
 */
#include "session_titles/title_answer.h"

#include "utils/text.h"

namespace dravnel::session_titles {
namespace {

// The pointer leads into `object` and is valid only while that value lives unchanged. A missing
// member and one that is no string both give null.
const std::string* text_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

const Json* member(const Json& object, std::string_view name) {
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

bool is_text_part(const Json& part) {
  const std::string* type = text_member(part, "type");
  return type && (*type == "text" || *type == "input_text" || *type == "output_text") &&
         text_member(part, "text");
}

// "AgentMessage" -> "agent_message".
std::string snake_case(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      if (i > 0) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// The message's own text: `message`, else `text`, else the content's text.
std::optional<std::string> message_text(const Json& object) {
  // The first string member wins even when it is blank: an empty `message` hides a filled `text`.
  if (const std::string* message = text_member(object, "message")) return *message;
  if (const std::string* text = text_member(object, "text")) return *text;
  return content_text(member(object, "content"));
}

void set_final_from_item(const Json* item, TitleAnswer& answer) {
  if (!item) return;
  if (auto text = item_text(*item)) answer.final_message = std::move(*text);
}

}  // namespace

std::optional<std::string> content_text(const Json* content) {
  if (!content) return std::nullopt;
  if (content->is_string()) return content->get<std::string>();
  std::string out;
  if (content->is_array()) {
    for (const Json& part : *content) {
      // is_text_part has checked that `text` is a string, so the dereference holds. Parts are
      // joined without a separator: "Fix " and "login" give "Fix login".
      if (is_text_part(part)) out += *text_member(part, "text");
    }
  } else if (content->is_object()) {
    if (const std::string* text = text_member(*content, "text")) {
      out = *text;
    } else if (const std::string* inner = text_member(*content, "content")) {
      out = *inner;
    }
  }
  return out;
}

std::optional<std::string> item_text(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  const Json* body = &item;
  std::string type;
  if (const std::string* given = text_member(item, "type")) {
    type = *given;
  } else {
    if (item.size() != 1 || !item.begin()->is_object()) return std::nullopt;
    body = &*item.begin();
    // snake_case leaves names without capitals alone, so {"message": {...}} is accepted as well as
    // {"AgentMessage": {...}}.
    type = snake_case(item.begin().key());
  }
  if (type != "agent_message" && type != "message") return std::nullopt;
  if (const std::string* role = text_member(*body, "role"); role && *role == "user") return std::nullopt;
  const auto text = message_text(*body);
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

TitleEventOutcome apply_title_event(const Json& msg, TitleAnswer& answer) {
  using Kind = TitleEventOutcome::Kind;
  const std::string* type = text_member(msg, "type");
  if (!type) return {};
  if (*type == "agent_message_content_delta") {
    if (const std::string* delta = text_member(msg, "delta")) answer.deltas += *delta;
  } else if (*type == "agent_message") {
    auto text = message_text(msg);
    // Blank text leaves an earlier final message in place. The text keeps its outer whitespace,
    // unlike that from item_text.
    if (text && !trim_unicode(*text).empty()) answer.final_message = std::move(*text);
  } else if (*type == "item_completed") {
    set_final_from_item(member(msg, "item"), answer);
  } else if (*type == "response_item" || *type == "raw_response_item") {
    const Json* item = member(msg, "item");
    // `payload` is consulted only when `item` is absent; an `item` without usable text does not
    // fall back to it.
    set_final_from_item(item ? item : member(msg, "payload"), answer);
  } else if (*type == "error" || *type == "stream_error") {
    const std::string* message = text_member(msg, "message");
    return {Kind::Failed, message ? *message : std::string(kTitleGenerationFailed)};
  } else if (*type == "turn_aborted") {
    return {Kind::Failed, std::string(kTitleTurnAborted)};
  } else if (*type == "task_complete") {
    return {Kind::Complete, {}};
  }
  return {};
}

}  // namespace dravnel::session_titles
