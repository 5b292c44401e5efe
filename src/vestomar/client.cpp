/*
 * Runs a conversation with an agent process over its pipes: requests and responses go out through
 * one writer, while threads read its output and error output and an event loop handles the
 * incoming messages. A request registers a waiter under its id, writes, and blocks until the
 * reply, a time limit or the closing of the client ends the wait. The process, its exit state and
 * the exit handler share one mutex, so the output reader and the shutdown agree on who reaps the
 * process. Shutdown happens once, through close() or the destructor, and joins the threads last.
 */
#include "vestomar/client.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <utility>

#include <fmt/format.h>

#include "utils/log.h"
#include "utils/unique_fd.h"

namespace dravnel::vestomar {
namespace {

constexpr std::string_view kProcessLogTarget = "dravnel::vestomar::process";
// How long an agent whose output ended is given to exit before the reader stops waiting.
constexpr std::chrono::milliseconds kExitAfterOutputLimit{2000};

// The exit handler runs on the output reader's thread. If it closes the client, that thread would
// have to join itself, which cannot succeed, so it is detached instead.
void join_unless_current(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace

std::shared_ptr<VestomarClient> VestomarClient::start(ClientPipes pipes,
                                                      std::unique_ptr<runtime::ChildProcess> child) {
  std::shared_ptr<VestomarClient> client(new VestomarClient());
  // The threads below capture these shared parts and never the client itself, so they do not keep
  // it alive, and a detached thread still finds its parts valid.
  client->stop_ = std::make_shared<LinkStop>();
  client->closed_ = std::make_shared<std::atomic<bool>>(false);
  client->stdin_writer_ = std::make_shared<ProcessLink>(pipes.stdin_fd, client->closed_, client->stop_);
  client->child_ = std::make_shared<ChildSlot>();
  client->child_->process = std::move(child);
  client->pending_ = std::make_shared<PendingRequests>();
  client->lifecycle_ = std::make_shared<TurnLifecycleTable>();
  client->listeners_ = std::make_shared<ListenerTable>();

  auto [incoming_tx, incoming_rx] = runtime::mpsc<IncomingMessage>();
  auto [requests_tx, requests_rx] = runtime::mpsc<RoutedServerRequest>();
  *client->server_requests_.lock() = std::move(requests_rx);

  // One counter shared by the output reader's shortcut and the event loop.
  auto routed = std::make_shared<std::atomic<std::uint64_t>>(0);
  client->stdout_reader_ = std::thread(
      [fd = UniqueFd(pipes.stdout_fd), closed = client->closed_, tx = std::move(incoming_tx),
       stop = client->stop_, child = client->child_,
       shortcut = AnswerShortcut{client->pending_, routed,
                                 reader_event_route(client->lifecycle_, client->events_)}]() mutable {
        read_stdout_messages(fd.get(), std::move(closed), std::move(tx), stop, std::move(shortcut));
        // Closes the read end before waiting for the exit, so the descriptor is not held open
        // during the wait.
        fd = UniqueFd();
        watch_for_exit(*child);
      });
  // A negative number means there is no error output to read; the thread member then stays
  // unjoinable and the shutdown skips it.
  if (pipes.stderr_fd >= 0) {
    client->stderr_reader_ = std::thread([fd = UniqueFd(pipes.stderr_fd), stop = client->stop_] {
      read_stderr_lines(fd.get(), stop);
    });
  }
  EventLoopParts parts{std::move(incoming_rx), client->pending_, client->lifecycle_,
                       client->events_, std::move(requests_tx), std::move(routed)};
  client->event_loop_ = std::thread(
      [parts = std::move(parts)]() mutable { client_event_loop(std::move(parts)); });
  return client;
}

VestomarClient::~VestomarClient() { shut_down(); }

// The agent's output has ended. An agent that ended by itself is reaped now rather than at the
// next close, and its end is reported; the exit usually follows the end of its output at once,
// so it is awaited briefly, without holding the lock that close() needs to kill it.
void VestomarClient::watch_for_exit(ChildSlot& child) {
  const auto deadline = std::chrono::steady_clock::now() + kExitAfterOutputLimit;
  while (true) {
    std::unique_lock lock(child.mutex);
    // Once closing is set, the end of the process is expected, and shut_down alone reaps it.
    if (!child.process || child.reaped || child.closing) return;
    if (auto status = child.process->try_wait()) {
      // Set under the lock together with the status, so shut_down neither kills nor waits for a
      // process id that has been given back to the system.
      child.reaped = true;
      child.ended_by_itself = *status;
      log::error(kProcessLogTarget, "[vestomar-process] exited unexpectedly: {}", exit_status_text(*status));
      auto handler = child.on_exit;
      // The handler may call back into the client, for instance to close it, and that takes this
      // same mutex.
      lock.unlock();
      if (handler) handler(*status);
      return;
    }
    // Gives up after about 200 polls of 10 ms. The process is left unreaped, and a later shutdown
    // kills it and waits for it.
    if (std::chrono::steady_clock::now() >= deadline) {
      log::error(kProcessLogTarget, "[vestomar-process] closed its output but is still running pid={}",
                 child.process->pid());
      return;
    }
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void VestomarClient::on_unexpected_exit(ExitHandler handler) {
  std::unique_lock lock(child_->mutex);
  // Storing the handler and reading the recorded exit under one lock closes the gap between them:
  // either the reader finds the handler, or the exit is already recorded and the handler runs
  // here, on the caller's thread. A later handler replaces the earlier one.
  child_->on_exit = handler;
  const auto ended = child_->ended_by_itself;
  lock.unlock();
  if (ended && handler) handler(*ended);
}

std::string exit_status_text(const runtime::ExitStatus& status) {
  if (status.signal) {
    // Gives the name without its prefix, or null for a number it does not know: 9 becomes "signal
    // 9 (SIGKILL)".
    const char* name = ::sigabbrev_np(*status.signal);
    return name ? fmt::format("signal {} (SIG{})", *status.signal, name) : fmt::format("signal {}", *status.signal);
  }
  return fmt::format("exit status {}", status.code.value_or(-1));
}

RequestOutcome VestomarClient::send_request(std::string_view method, std::optional<Json> params,
                                            std::optional<std::chrono::milliseconds> time_limit) {
  std::uint64_t id = next_request_id();
  // Registered before the write, since the agent may answer before write_request returns.
  auto reply = pending_->insert(id);
  if (auto written = stdin_writer_->write_request(id, method, params); !written) {
    pending_->remove(id);
    return std::unexpected(RequestFailure{FailureKind::LinkFailure, written.error()});
  }
  std::optional<runtime::Deadline> deadline;
  // Without a time limit the deadline stays empty, and only a reply or the end of the waiter
  // finishes the wait.
  if (time_limit) deadline = std::chrono::steady_clock::now() + *time_limit;
  auto received = reply.recv(deadline);
  // Done for every outcome, so a request that timed out leaves no waiter behind.
  pending_->remove(id);
  if (auto* value = std::get_if<Reply>(&received)) return std::move(*value);
  if (std::get<runtime::RecvError>(received) == runtime::RecvError::TimedOut) {
    return std::unexpected(RequestFailure{FailureKind::TimedOut, std::string(kHealthCheckTimedOut)});
  }
  // The wait ended with neither a reply nor a timeout, which is reported as a broken link.
  return std::unexpected(RequestFailure{FailureKind::LinkFailure, std::string(kRequestCancelled)});
}

Result<Json> VestomarClient::request(std::string_view method, std::optional<Json> params) {
  auto outcome = send_request(method, std::move(params));
  if (!outcome) return fail(std::move(outcome.error().message));
  return std::move(*outcome);
}

Status VestomarClient::respond_to_approval(std::uint64_t request_id, std::string_view decision) {
  Json result = Json::object();
  result[std::string(kDecisionMember)] = decision;
  return stdin_writer_->write_response(request_id, result);
}

Status VestomarClient::respond_to_user_input(std::uint64_t request_id,
                                             const std::map<std::string, std::string>& answers) {
  Json answer_object = Json::object();
  for (const auto& [question, answer] : answers) answer_object[question] = answer;
  Json result = Json::object();
  result[std::string(kAnswersMember)] = std::move(answer_object);
  return stdin_writer_->write_response(request_id, result);
}

void VestomarClient::close() {
  {
    // Released at the end of this block because shut_down takes the same mutex. Two callers may
    // both pass this test; shut_down tests again, and the second returns once the first has
    // finished.
    std::lock_guard lock(close_mutex_);
    if (shut_down_) return;
  }
  // Comes before the shutdown, so callers blocked on a reply get the closing message without
  // waiting for the process to end.
  pending_->fail_all(kClientClosing);
  listeners_->lock()->clear();
  log::info(kProcessLogTarget, "[vestomar-process] close:start");
  shut_down();
  log::info(kProcessLogTarget, "[vestomar-process] close:done");
}

// Kills before it waits: a write blocked on a full pipe, or a reader whose pipe something the
// agent started still holds open, must not keep the close waiting for ever.
void VestomarClient::shut_down() {
  std::lock_guard close_lock(close_mutex_);
  if (shut_down_) return;
  shut_down_ = true;
  closed_->store(true);
  {
    std::lock_guard child_lock(child_->mutex);
    // Set before the kill and under the same lock, so the output reader cannot report this end as
    // unexpected.
    child_->closing = true;
    if (child_->process && !child_->reaped) child_->process->kill();
  }
  // Triggered after the lock is released and before the joins, which depend on the readers coming
  // to an end.
  stop_->trigger();
  stdin_writer_->close_stdin();
  {
    std::lock_guard child_lock(child_->mutex);
    // Tested again because the output reader may have reaped the process before closing was set;
    // waiting twice must not happen.
    if (child_->process && !child_->reaped) {
      child_->process->wait();
      child_->reaped = true;
    }
  }
  join_unless_current(stdout_reader_);
  join_unless_current(stderr_reader_);
  join_unless_current(event_loop_);
  // No event can arrive any more: waiters on the task table learn that it is gone.
  lifecycle_->change_signal().close();
}

std::uint64_t VestomarClient::next_request_id() { return next_id_.fetch_add(1); }

Status VestomarClient::write_request(std::uint64_t id, std::string_view method,
                                     const std::optional<Json>& params) {
  return stdin_writer_->write_request(id, method, params);
}

Status VestomarClient::write_response(std::uint64_t id, const Json& result) {
  return stdin_writer_->write_response(id, result);
}

runtime::BroadcastReceiver<VestomarEvent> VestomarClient::subscribe_events() const {
  return events_.subscribe();
}

std::optional<runtime::MpscReceiver<RoutedServerRequest>> VestomarClient::take_server_requests() {
  auto slot = server_requests_.lock();
  std::optional<runtime::MpscReceiver<RoutedServerRequest>> taken = std::move(*slot);
  // Moving out of an optional leaves it engaged, so without the reset a second call would return
  // an emptied receiver instead of nullopt.
  slot->reset();
  return taken;
}

bool VestomarClient::is_closed() const { return closed_->load(); }

std::optional<int> VestomarClient::pid() const {
  std::lock_guard lock(child_->mutex);
  // After reaping, the system may give the number to another process, so it is no longer reported.
  if (!child_->process || child_->reaped) return std::nullopt;
  return child_->process->pid();
}

// Keeps the message and drops the failure kind, so a caller that must tell a timeout from a broken
// link has to look at the outcome first.
Result<Json> map_request_timeout(RequestOutcome outcome) {
  if (!outcome) return fail(std::move(outcome.error().message));
  return std::move(*outcome);
}

}  // namespace dravnel::vestomar
