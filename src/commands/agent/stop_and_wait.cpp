/*
 * Runs the stop as a fixed sequence under the client slot's lock: mark an internal stop, interrupt
 * and wait, refuse the open requests, then record a user stop. Each step starts only if the one
 * before it succeeded, so an error can leave the earlier steps done. The two kinds of stop write
 * to the history at opposite ends of the sequence.
 */
#include "commands/agent/stop_and_wait.h"

#include "commands/agent/approval_forwarder.h"
#include "commands/agent/interrupt.h"
#include "expert_history/store.h"
#include "utils/log.h"

namespace dravnel::commands::agent {
namespace {

constexpr std::string_view kLogTarget = "dravnel::commands::vestomar";
constexpr std::string_view kHistoryLogTarget = "dravnel::expert_history";

using expert_history::ExpertSessionHistory;

Status mark_internal_stop(expert_history::ExpertHistoryStore& store, std::string_view session_id) {
  const bool had_history = TRY(store.update(session_id, [](ExpertSessionHistory& history) -> Status {
    // Failing inside the callback makes the whole update fail, and it guards the call to back() on
    // an empty list.
    if (history.attempts.empty()) return fail(std::string(kExpertTaskNotSubmitted));
    history.attempts.back().internal_stop = true;
    return ok();
  }));
  if (!had_history) return fail(std::string(kExpertHistoryNotInitialized));
  return ok();
}

Status refuse_pending_requests(::dravnel::vestomar::VestomarState& state,
                               ::dravnel::vestomar::VestomarClient& client,
                               std::string_view session_id) {
  // The loop walks a copied list, so the table's lock is not held while the client is answered and
  // can be taken again for the erase.
  for (const auto& request : list_pending_approvals(state.pending_approvals)) {
    if (::dravnel::vestomar::request_conversation_id(request.params) != session_id) continue;
    TRY(deny_server_request(client, request));
    // Erased only after the refusal succeeded; if it fails, this request and the later ones stay
    // pending.
    state.pending_approvals->lock()->erase(request.id);
  }
  return ok();
}

// A stop by the user: the last attempt was not stopped by the system and its choice is cancelled.
// A history the store refuses to load is left as it is; a failure to save is an error.
Status record_user_stop(expert_history::ExpertHistoryStore& store, std::string_view session_id) {
  // Set once the callback runs, which separates a history that could not be loaded from one that
  // was loaded but not saved. Only the first kind, and only with RecordRefused, is let through.
  bool loaded = false;
  auto updated = store.update(session_id, [&loaded](ExpertSessionHistory& history) -> Status {
    loaded = true;
    // A history without attempts is accepted here, unlike in mark_internal_stop.
    if (!history.attempts.empty()) {
      auto& attempt = history.attempts.back();
      attempt.internal_stop = false;
      if (attempt.choice) attempt.choice->cancelled = true;
    }
    return ok();
  });
  if (!updated && !loaded && updated.error().is(ErrorCode::RecordRefused)) {
    log::warn(kHistoryLogTarget, "[expert] user-stop:history-damaged session={} error={}", session_id,
              updated.error());
    return ok();
  }
  if (!updated) return fail(updated.error());
  return ok();
}

}  // namespace

Status vestomar_stop_and_wait(::dravnel::vestomar::VestomarState& state, std::string_view session_id,
                              bool internal, const InterruptSettings& settings) {
  auto slot = state.client_slot->lock();
  if (!*slot) return fail(std::string(kVestomarNotStarted));
  auto& client = **slot;
  // Marked before the interruption, so a missing history or attempt fails the call while the task
  // is still untouched.
  if (internal) TRY(mark_internal_stop(*state.expert_history, session_id));
  TRY(interrupt_and_wait(client, session_id, settings));
  TRY(refuse_pending_requests(state, client, session_id));
  if (internal) return ok();
  // By now the task has ended, so a failure here concerns only the saved cancellation; the details
  // go to the log and the caller gets the fixed message.
  if (auto recorded = record_user_stop(*state.expert_history, session_id); !recorded) {
    log::warn(kLogTarget, "[expert] user-stop:cancellation-not-saved session={} error={}", session_id,
              recorded.error());
    return fail(std::string(kCancellationNotSaved));
  }
  return ok();
}

}  // namespace dravnel::commands::agent
