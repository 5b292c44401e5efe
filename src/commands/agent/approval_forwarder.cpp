/*
 * Takes the agent's server requests from a channel one at a time and either offers them to the
 * page or settles them here. A request of a background conversation is denied; another is stored
 * in the pending table and then emitted, unless its client has closed, which drops it, or its task
 * is no longer the active one, which denies it. The pending table is shared with the agent's start
 * and stop, so its lock decides their order.
 */
#include "commands/agent/approval_forwarder.h"

#include <algorithm>

#include "utils/log.h"
#include "vestomar/turn_lifecycle.h"

namespace dravnel::commands::agent {
namespace {

constexpr std::string_view kLogTarget = "dravnel::commands::vestomar";

using ::dravnel::vestomar::VestomarClient;

// The asking client while it is still open; its requests die with it.
std::shared_ptr<VestomarClient> open_client(const ApprovalForwarderParts& parts) {
  // A client that is gone and one that is closed both come back as null, so callers have one case
  // to test.
  auto client = parts.client.lock();
  return client && !client->is_closed() ? client : nullptr;
}

void log_dropped(const PendingApproval& request, std::string_view conversation) {
  log::debug(kLogTarget,
             "[vestomar-command] approval:dropped-closed-client id={} method={} session={}",
             request.id, request.method, conversation);
}

void refuse_background(const PendingApproval& request, std::string_view conversation,
                       const ApprovalForwarderParts& parts) {
  log::warn(kLogTarget, "[vestomar-command] approval:rejecting-background id={} method={} session={}",
            request.id, request.method, conversation);
  auto client = open_client(parts);
  if (!client) return log_dropped(request, conversation);
  if (auto denied = deny_server_request(*client, request); !denied) {
    log::warn(kLogTarget,
              "[vestomar-command] approval:reject-background-failed id={} method={} session={} error={}",
              request.id, request.method, conversation, denied.error());
    return;
  }
  log::debug(kLogTarget, "[vestomar-command] approval:rejected-background id={} method={} session={}",
             request.id, request.method, conversation);
}

}  // namespace

Status deny_server_request(VestomarClient& client, const PendingApproval& request) {
  // A user input request is turned down with an empty answer, every other method with kDenied.
  if (request.method == ::dravnel::vestomar::kRequestUserInput) {
    return client.respond_to_user_input(request.id, {});
  }
  return client.respond_to_approval(request.id, kDenied);
}

std::vector<PendingApproval> list_pending_approvals(const PendingApprovalTable& table) {
  std::vector<PendingApproval> out;
  {
    auto pending = table->lock();
    out.reserve(pending->size());
    for (const auto& [id, request] : *pending) out.push_back(request);
  }
  // Sorted on the copy after the lock is released, so the forwarder can store requests meanwhile.
  std::stable_sort(out.begin(), out.end(),
                   [](const PendingApproval& a, const PendingApproval& b) { return a.id < b.id; });
  return out;
}

OrderedJson serialize_pending_approval(const PendingApproval& request) {
  OrderedJson payload = OrderedJson::object();
  payload["id"] = request.id;
  payload["method"] = request.method;
  payload["params"] = to_ordered(request.params);
  return payload;
}

void route_server_request(const PendingApproval& request, const ApprovalForwarderParts& parts) {
  const std::string conversation = ::dravnel::vestomar::request_conversation_id(request.params);
  // The set's lock lasts only for this condition, so it is not held while the refusal is sent.
  if (parts.background_conversations->lock()->contains(conversation)) {
    return refuse_background(request, conversation, parts);
  }
  log::debug(kLogTarget, "[vestomar-command] approval:asked id={} method={} session={}", request.id,
             request.method, conversation);
  std::shared_ptr<VestomarClient> client;
  bool stale = false;
  {
    // The client check, the staleness test and the store happen under one lock: a request is
    // stored or refused, never both, and never stored once its client is closed (the agent start
    // and stop close the client before they empty this table).
    auto pending = parts.pending_approvals->lock();
    client = open_client(parts);
    if (!client) return log_dropped(request, conversation);
    // A request tied to task "t1" is stale once the conversation's active turn is "t2"; one
    // without a running_task is never stale.
    stale = request.running_task &&
            ::dravnel::vestomar::active_turn(*parts.lifecycle, conversation) != request.running_task;
    if (!stale) (*pending)[request.id] = request;
  }
  // Denied outside the table's lock, so a slow answer to the agent does not block other users of
  // the table.
  if (stale) {
    if (auto denied = deny_server_request(*client, request); !denied) {
      log::warn(kLogTarget, "[vestomar-command] reject-stale-request id={} error={}", request.id,
                denied.error());
    }
    return;
  }
  // Emitted only after the store, so a page that reacts by listing the pending requests can
  // already find this one.
  if (parts.events) parts.events->emit(kVestomarApproval, serialize_pending_approval(request));
}

void approval_forwarder(runtime::MpscReceiver<::dravnel::vestomar::RoutedServerRequest> receiver,
                        ApprovalForwarderParts parts) {
  while (true) {
    auto received = receiver.recv();
    auto* request = std::get_if<::dravnel::vestomar::RoutedServerRequest>(&received);
    // Anything but a request means the channel has no more to give, which ends the task.
    if (!request) return;
    route_server_request(*request, parts);
  }
}

}  // namespace dravnel::commands::agent
