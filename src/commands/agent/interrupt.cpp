/*
 * Stops a task in stages that share one deadline, fixed on entry: request the interruption, wait
 * until the lifecycle table shows the end, then rescan the rollout file until it holds the final
 * event. A last look at the table confirms that the record has not moved on meanwhile. Scans run
 * on the blocking pool and answer over a one-shot channel, so the caller can give up at the
 * deadline while a scan is still running.
 */
#include "commands/agent/interrupt.h"

#include <exception>
#include <thread>

#include <fmt/format.h>

#include "commands/agent/task_checkpoint.h"
#include "runtime/thread_pool.h"
#include "vestomar/turn_lifecycle.h"

namespace dravnel::commands::agent {
namespace {

using Clock = std::chrono::steady_clock;
using ::dravnel::vestomar::TaskEnded;
using ::dravnel::vestomar::TaskUncertain;
using ::dravnel::vestomar::TurnLifecycleTable;

Status timed_out() { return fail(std::string(kInterruptTimedOut)); }

// The conversation's Ended record, once the task has ended; nullopt when there is no record.
Result<std::optional<::dravnel::vestomar::TurnLifecycleSnapshot>> wait_for_end(
    TurnLifecycleTable& table, std::string_view conversation_id, Clock::time_point deadline) {
  auto& signal = table.change_signal();
  while (true) {
    // The version is read before the record, so a change in between wakes the wait at once.
    const auto seen = signal.version();
    auto record = ::dravnel::vestomar::lifecycle_snapshot(table, conversation_id);
    if (!record) return record;
    // An uncertain state fails at once instead of using up the time limit.
    if (std::holds_alternative<TaskUncertain>(record->state)) {
      return fail(std::string(kCannotIdentifyTask));
    }
    if (std::holds_alternative<TaskEnded>(record->state)) return record;
    // Checked after the record, so an end stored before the signal closed still counts.
    if (signal.is_closed()) return fail(std::string(kLifecycleObserverClosed));
    if (!signal.wait_changed(seen, deadline)) return fail(std::string(kInterruptTimedOut));
  }
}

// One scan on the blocking pool; nullopt when the deadline passed first.
std::optional<Result<bool>> scan_once(const ::dravnel::vestomar::HistoryCheckpoint& checkpoint,
                                      const Json& expected, Clock::time_point deadline) {
  auto [sender, receiver] = runtime::one_shot<Result<bool>>();
  auto shared_sender = std::make_shared<decltype(sender)>(std::move(sender));
  // The job owns copies of the checkpoint and the expected event because it can outlive this call
  // when the deadline passes first.
  runtime::blocking_pool().spawn([shared_sender, checkpoint, expected] {
    try {
      shared_sender->send(scan_task_checkpoint(checkpoint.rollout_path, checkpoint.offset, expected));
    } catch (const std::exception& error) {
      shared_sender->send(fail(fmt::format(kHistoryScanFailed, error.what())));
    }
  });
  auto received = receiver.recv(deadline);
  if (auto* result = std::get_if<Result<bool>>(&received)) return std::move(*result);
  if (std::get<runtime::RecvError>(received) == runtime::RecvError::TimedOut) return std::nullopt;
  return fail(fmt::format(kHistoryScanFailed, "the scan task was dropped"));
}

}  // namespace

Status interrupt_and_wait(::dravnel::vestomar::VestomarClient& client,
                          std::string_view conversation_id, const InterruptSettings& settings) {
  const auto deadline = Clock::now() + settings.limit;
  auto& table = client.lifecycle();
  // Without an active task only the request is skipped; the waits below still run, since an ended
  // task's final event may not be in the file yet.
  if (::dravnel::vestomar::has_active_task(table, conversation_id)) {
    Json params = Json::object();
    params["conversationId"] = conversation_id;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Once the deadline has passed the time left is negative, so it is raised to 0.
    auto answer = client.send_request(kInterruptConversation, std::move(params),
                                      std::max(left, std::chrono::milliseconds(0)));
    if (!answer) {
      if (answer.error().kind == ::dravnel::vestomar::FailureKind::TimedOut) return timed_out();
      return fail(std::move(answer.error().message));
    }
  }

  auto ended = TRY(wait_for_end(table, conversation_id, deadline));
  if (!ended) return ok();
  const std::uint64_t generation = ended->generation;
  if (!ended->history_checkpoint) return fail(std::string(kCheckpointMissing));
  // This refers into `ended`, which must stay alive and unchanged during the loop.
  const Json& final_event = std::get<TaskEnded>(ended->state).msg;

  while (true) {
    auto scanned = scan_once(*ended->history_checkpoint, final_event, deadline);
    if (!scanned) return timed_out();
    // False means the final event is not there yet and leads to another scan from the same offset;
    // a scan error ends the wait.
    if (TRY(std::move(*scanned))) break;
    // The next poll would land on or past the deadline, so no further scan is made: with a poll of
    // 100 ms and 60 ms left, it sleeps 60 ms and times out.
    if (Clock::now() + settings.history_poll >= deadline) {
      std::this_thread::sleep_until(deadline);
      return timed_out();
    }
    std::this_thread::sleep_for(settings.history_poll);
  }

  // A different generation is refused even when its state is Ended, because the history just
  // checked belongs to the earlier record.
  auto now = ::dravnel::vestomar::lifecycle_snapshot(table, conversation_id);
  if (!now || now->generation != generation || !std::holds_alternative<TaskEnded>(now->state)) {
    return fail(std::string(kActiveTaskChanged));
  }
  return ok();
}

}  // namespace dravnel::commands::agent
