/*
 * Drains the broadcast one item at a time and takes each event through the same steps: drop it if
 * its conversation runs in the background, append it to the rollout file if it is an agent error,
 * then emit it as text. The shared tables are locked only for their lookups, not during the file
 * write or the emit. The text payload splices in the msg's own text, so ordinary events need no
 * JSON value built for their msg.
 */
#include "commands/agent/event_forwarder.h"

#include "experts/run_context_json.h"
#include "utils/log.h"
#include "utils/text.h"
#include "vestomar/rollout.h"

namespace dravnel::commands::agent {
namespace {

constexpr std::string_view kLogTarget = "dravnel::commands::vestomar";
constexpr std::string_view kAgentError = "error";
constexpr std::string_view kStreamError = "stream_error";

void record_agent_error(const ::dravnel::vestomar::VestomarEvent& event, std::string_view type,
                        const EventForwarderParts& parts) {
  // The path is copied out so that the table's lock is released before the file is written.
  std::optional<std::string> path;
  {
    auto paths = parts.rollout_paths->lock();
    if (auto it = paths->find(event.conversation_id); it != paths->end()) path = it->second;
  }
  // Without a path the error is not recorded; an event with an empty conversation id is skipped
  // without a log line.
  if (!path) {
    if (!event.conversation_id.empty()) {
      log::error(kLogTarget, "[vestomar-rollout-debug] missing rollout path session={} type={}",
                 event.conversation_id, type);
    }
    return;
  }
  auto record = ::dravnel::vestomar::agent_error_record(event.conversation_id, event.turn_id,
                                                        event.msg, now_millis());
  // A failed append is only logged, so the event still goes on to the page.
  if (auto appended = ::dravnel::vestomar::append_rollout_record(*path, record); !appended) {
    log::error(kLogTarget, "[vestomar-rollout-debug] failed session={} type={} path={} error={}",
               event.conversation_id, type, *path, appended.error());
  }
}

}  // namespace

OrderedJson vestomar_disconnected_payload(const runtime::ExitStatus& status) {
  OrderedJson payload = OrderedJson::object();
  // Both members are always written: an exit with code 1 and no signal gives
  // {"code":1,"signal":null}.
  payload["code"] = status.code ? OrderedJson(*status.code) : OrderedJson(nullptr);
  payload["signal"] = status.signal ? OrderedJson(*status.signal) : OrderedJson(nullptr);
  return payload;
}

namespace {

// The payload's members before `msg`.
OrderedJson payload_head(const ::dravnel::vestomar::VestomarEvent& event) {
  OrderedJson payload = OrderedJson::object();
  if (event.expert_context) {
    payload["expertContext"] = experts::expert_run_context_record(*event.expert_context);
  }
  payload["conversationId"] = event.conversation_id;
  payload["turnId"] = event.turn_id;
  return payload;
}

}  // namespace

OrderedJson vestomar_event_payload(const ::dravnel::vestomar::VestomarEvent& event) {
  OrderedJson payload = payload_head(event);
  payload["msg"] = to_ordered(event.msg);
  return payload;
}

std::string vestomar_event_payload_text(const ::dravnel::vestomar::VestomarEvent& event) {
  // For conversation "a" and turn "1" the head {"conversationId":"a","turnId":"1"} loses its
  // brace, then gains ,"msg":, the text and a new brace. The msg text goes in as it stands, so it
  // must be one complete JSON value.
  std::string text = dump_compact(payload_head(event));
  text.pop_back();  // the closing brace; the head always has members
  text += ",\"msg\":";
  text += event.msg.compact_text();
  text += '}';
  return text;
}

bool is_recorded_agent_error(const ::dravnel::vestomar::EventMsg& msg) {
  // Decided by the type alone except for stream errors, so that other events never need the msg
  // as a value.
  const std::string_view type = msg.type();
  if (type == kAgentError) return true;
  if (type != kStreamError) return false;
  const Json& value = msg.value();
  auto message = value.find("message");
  // A stream error without a string message cannot be recognised as a retry notice, so it counts
  // as a real error.
  if (message == value.end() || !message->is_string()) return true;
  const auto& text = message->get_ref<const std::string&>();
  // Only the start of the text is compared: "Retrying... 2/5" gives false, "stream closed" gives
  // true.
  return !text.starts_with(kRetryingPrefix) && !text.starts_with(kReconnectingPrefix);
}

void forward_event(const ::dravnel::vestomar::VestomarEvent& event, const EventForwarderParts& parts) {
  // Returning here also skips the recording, so this forwarder writes no errors of background
  // conversations to their rollout files.
  if (parts.background_conversations->lock()->contains(event.conversation_id)) return;
  if (is_recorded_agent_error(event.msg)) record_agent_error(event, event.msg.type(), parts);
  if (parts.events) parts.events->emit_text(kVestomarEvent, vestomar_event_payload_text(event));
}

void event_forwarder(runtime::BroadcastReceiver<::dravnel::vestomar::VestomarEvent> receiver,
                     EventForwarderParts parts) {
  while (true) {
    auto received = receiver.recv();
    if (auto* event = std::get_if<::dravnel::vestomar::VestomarEvent>(&received)) {
      forward_event(*event, parts);
    } else if (auto* lagged = std::get_if<runtime::Lagged>(&received)) {
      // The lost events are gone for good; the page catches up with the ones that follow.
      log::warn(kLogTarget, "[vestomar-command] events:lagged missed={}", lagged->missed);
    } else {
      return;
    }
  }
}

}  // namespace dravnel::commands::agent
