#pragma once
// The event forwarder: one per agent start. It takes every event of the client's broadcast and
// sends it to the page as "vestomar-event", except events of background conversations, which the
// commands that run those conversations watch themselves. Agent errors are also copied into the
// conversation's rollout file so that its history shows them later.
#include <memory>
#include <string_view>

#include "platform/event_sink.h"
#include "runtime/channels.h"
#include "runtime/child_process.h"
#include "vestomar/state.h"
#include "vestomar/turn_lifecycle.h"

namespace dravnel::commands::agent {

inline constexpr std::string_view kVestomarEvent = "vestomar-event";
// Tells the page that the agent ended by itself: {code, signal} (one of them null). The page
// then treats the agent link as disconnected, as a health check would find it.
inline constexpr std::string_view kVestomarDisconnected = "vestomar-disconnected";
inline constexpr std::string_view kRetryingPrefix = "Retrying...";
inline constexpr std::string_view kReconnectingPrefix = "Reconnecting...";

struct EventForwarderParts {
  std::shared_ptr<platform::EventSink> events;
  ::dravnel::vestomar::SharedGuarded<std::set<std::string>> background_conversations;
  ::dravnel::vestomar::SharedGuarded<std::map<std::string, std::string>> rollout_paths;
};

// {code, signal} of an agent that ended by itself.
OrderedJson vestomar_disconnected_payload(const runtime::ExitStatus& status);

// {expertContext (only when the event has one), conversationId, turnId, msg}.
OrderedJson vestomar_event_payload(const ::dravnel::vestomar::VestomarEvent& event);
// dump_compact(vestomar_event_payload(event)), with the msg's text as the event keeps it.
std::string vestomar_event_payload_text(const ::dravnel::vestomar::VestomarEvent& event);

// "error" always; "stream_error" unless its message is a retry notice.
bool is_recorded_agent_error(const ::dravnel::vestomar::EventMsg& msg);

// Handles one event (the forwarder's body).
void forward_event(const ::dravnel::vestomar::VestomarEvent& event, const EventForwarderParts& parts);

// Runs until the broadcast closes (the client's event loop ended and the client is gone). A
// receiver that fell behind logs how many events it lost and goes on with the next ones.
void event_forwarder(runtime::BroadcastReceiver<::dravnel::vestomar::VestomarEvent> receiver,
                     EventForwarderParts parts);

}  // namespace dravnel::commands::agent
