#pragma once
// The approval forwarder: one per agent start. It takes the agent's approval and question requests
// and either refuses them at once (a background conversation, or a request of a task that is no
// longer the running one) or keeps them as pending approvals and announces them to the page as
// "vestomar-approval".
//
// Every refusal is answered through the client that asked, never through whatever client holds
// the slot later: request ids of two agent runs can collide, so nothing may be answered across
// runs. Requests of a client that is gone or closed are dropped, and never stored, so the pending
// table of a new run holds only requests of its own client.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/event_sink.h"
#include "runtime/channels.h"
#include "vestomar/client.h"
#include "vestomar/state.h"

namespace dravnel::commands::agent {

inline constexpr std::string_view kVestomarApproval = "vestomar-approval";
inline constexpr std::string_view kDenied = "denied";

using ::dravnel::vestomar::PendingApproval;
using PendingApprovalTable = ::dravnel::vestomar::SharedGuarded<std::map<std::uint64_t, PendingApproval>>;

struct ApprovalForwarderParts {
  std::shared_ptr<platform::EventSink> events;
  ::dravnel::vestomar::SharedGuarded<std::set<std::string>> background_conversations;
  PendingApprovalTable pending_approvals;
  std::weak_ptr<::dravnel::vestomar::VestomarClient> client;
  std::shared_ptr<::dravnel::vestomar::TurnLifecycleTable> lifecycle;
};

// The refusal: {"answers": {}} for "requestUserInput", {"decision": "denied"} otherwise.
Status deny_server_request(::dravnel::vestomar::VestomarClient& client, const PendingApproval& request);

// Every pending request, ascending by request id.
std::vector<PendingApproval> list_pending_approvals(const PendingApprovalTable& table);

// The page's form of a pending request: {id, method, params}.
OrderedJson serialize_pending_approval(const PendingApproval& request);

// Handles one request (the forwarder's body).
void route_server_request(const PendingApproval& request, const ApprovalForwarderParts& parts);

// Runs until the server-request channel closes (the client's event loop ended).
void approval_forwarder(runtime::MpscReceiver<::dravnel::vestomar::RoutedServerRequest> receiver,
                        ApprovalForwarderParts parts);

}  // namespace dravnel::commands::agent
