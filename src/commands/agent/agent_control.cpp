#include "commands/agent/agent_control.h"

#include <mutex>

#include "commands/agent/approval_forwarder.h"
#include "commands/agent/event_forwarder.h"
#include "commands/agent/start_steps.h"
#include "commands/agent/stop_and_wait.h"
#include "dravnel_config/startup_steps.h"
#include "expert_history/retirement.h"
#include "runtime/thread_pool.h"
#include "session_titles/job_folders.h"
#include "utils/log.h"
#include "vestomar/process.h"

namespace dravnel::commands::agent {
namespace {

constexpr std::string_view kLogTarget = "dravnel::commands::vestomar";

using ::dravnel::vestomar::VestomarClient;

Json initialize_params(std::string_view version) {
  Json client_info = Json::object();
  client_info["name"] = kClientName;
  client_info["title"] = kClientTitle;
  client_info["version"] = version;
  Json params = Json::object();
  params["clientInfo"] = std::move(client_info);
  return params;
}

// Takes the client out of the slot and forgets the weak link; the caller closes it.
std::shared_ptr<VestomarClient> take_client(::dravnel::vestomar::VestomarState& state,
                                            std::shared_ptr<VestomarClient>& slot) {
  *state.client_weak->lock() = {};
  return std::exchange(slot, nullptr);
}

void close_if(const std::shared_ptr<VestomarClient>& client) {
  if (client) client->close();
}

// Runs `body` on the task pool and counts it among the running forwarders until it returns.
void spawn_counted(const std::shared_ptr<std::atomic<int>>& running, std::function<void()> body) {
  running->fetch_add(1);
  runtime::task_pool().spawn([running, body = std::move(body)] {
    struct Done {
      std::atomic<int>& running;
      ~Done() { running.fetch_sub(1); }
    } done{*running};
    body();
  });
}

}  // namespace

AgentControl::AgentControl(AgentDeps deps) : deps_(std::move(deps)) {}

Status AgentControl::start() {
  auto& state = *deps_.state;
  // Counted until this function returns, which is after the client is in the slot.
  const auto in_flight = [&] {
    auto slot = state.client_slot->lock();
    return starts_->enter();
  }();
  TRY(expert_skills::ensure_shared_skills_prepared(*deps_.skills));
  log::debug(kLogTarget, "[vestomar-command] start:start");

  dravnel_config::run_startup_config_steps(deps_.settings.home);
  {
    std::lock_guard history_lock(state.expert_history->lock());
    expert_history::remove_expired_retirements(state.expert_history->root(),
                                               deps_.settings.clock->system_now(),
                                               deps_.settings.retired_history_retention);
  }

  std::uint64_t stops_at_start = 0;
  {
    auto slot = state.client_slot->lock();
    stops_at_start = starting_.lock()->stops;
    close_if(take_client(state, *slot));
  }
  clear_run_tables(state);
  if (deps_.titles) session_titles::remove_title_jobs_root(deps_.titles->file);

  auto client = TRY(spawn_and_initialize(stops_at_start));
  // Subscribed before the client is shared, so the forwarders miss none of its events.
  auto forwarder_inputs = take_forwarder_inputs(*client);
  auto stored = [&]() -> Status {
    auto slot = state.client_slot->lock();
    {
      // The weak link takes over before the client leaves the starting list, so the exit's
      // kill_agent, which takes no slot lock, finds it in one place or the other.
      auto starting = starting_.lock();
      if (starting->exiting || starting->stops != stops_at_start) {
        client->close();
        forget_starting_client(*starting, client);
        return fail(std::string(::dravnel::vestomar::kClientClosing));
      }
      *state.client_weak->lock() = client;
      forget_starting_client(*starting, client);
    }
    // Another start finished while this one initialised: its client must end, and nothing its
    // forwarders kept may be answered through this one.
    if (auto other = std::exchange(*slot, client)) {
      other->close();
      clear_run_tables(state);
    }
    return ok();
  }();
  if (!stored) {
    log::error(kLogTarget, "[vestomar-command] start:initialize-failed {}", stored.error());
    return stored;
  }

  start_forwarders(client, std::move(forwarder_inputs));
  log::debug(kLogTarget, "[vestomar-command] start:done");
  return ok();
}

Result<std::shared_ptr<VestomarClient>> AgentControl::spawn_and_initialize(
    std::uint64_t stops_at_start) {
  auto env = agent_environment_list(deps_.settings.home, deps_.settings.environment);
  auto spawned = deps_.secrets ? ::dravnel::vestomar::spawn_app_server(env, *deps_.secrets,
                                                                     deps_.settings.spawn)
                               : fail(std::string(::dravnel::vestomar::kSessionExpired));
  if (!spawned) {
    log::error(kLogTarget, "[vestomar-command] start:new-client-failed {}", spawned.error());
    return fail(spawned.error());
  }
  auto client = std::move(*spawned);
  {
    auto starting = starting_.lock();
    if (starting->exiting || starting->stops != stops_at_start) {
      client->close();
      log::error(kLogTarget, "[vestomar-command] start:new-client-failed {}",
                 ::dravnel::vestomar::kClientClosing);
      return fail(std::string(::dravnel::vestomar::kClientClosing));
    }
    starting->clients.push_back(client);
  }
  auto answer = client->send_request(kInitialize, initialize_params(deps_.settings.app_version),
                                     deps_.settings.initialize_limit);
  if (!answer) {
    std::string error = answer.error().kind == ::dravnel::vestomar::FailureKind::TimedOut
                            ? std::string(kInitializeTimedOut)
                            : std::move(answer.error().message);
    log::error(kLogTarget, "[vestomar-command] start:initialize-failed {}", error);
    client->close();
    forget_starting_client(*starting_.lock(), client);
    return fail(std::move(error));
  }
  return client;
}

AgentControl::ForwarderInputs AgentControl::take_forwarder_inputs(VestomarClient& client) {
  ForwarderInputs inputs;
  inputs.events = std::make_shared<runtime::BroadcastReceiver<::dravnel::vestomar::VestomarEvent>>(
      client.subscribe_events());
  if (auto requests = client.take_server_requests()) {
    inputs.requests =
        std::make_shared<runtime::MpscReceiver<::dravnel::vestomar::RoutedServerRequest>>(
            std::move(*requests));
  }
  return inputs;
}

void AgentControl::start_forwarders(const std::shared_ptr<VestomarClient>& client,
                                    ForwarderInputs inputs) {
  auto& state = *deps_.state;
  // An agent that ends by itself is logged by its client; the page hears of it at once instead of
  // at its next request.
  client->on_unexpected_exit([events = deps_.events](const runtime::ExitStatus& status) {
    if (events) events->emit(kVestomarDisconnected, vestomar_disconnected_payload(status));
  });
  EventForwarderParts event_parts{deps_.events, state.background_conversations, state.rollout_paths};
  spawn_counted(forwarders_, [events = inputs.events, event_parts] {
    event_forwarder(std::move(*events), event_parts);
  });
  if (!inputs.requests) return;
  ApprovalForwarderParts approval_parts{deps_.events, state.background_conversations,
                                        state.pending_approvals, client, client->lifecycle_table()};
  spawn_counted(forwarders_, [requests = inputs.requests, approval_parts] {
    approval_forwarder(std::move(*requests), approval_parts);
  });
}

void AgentControl::stop() {
  auto& state = *deps_.state;
  log::debug(kLogTarget, "[vestomar-command] stop:start");
  // A command may hold the slot while it waits for the agent: closing the running client first
  // fails that wait at once, so the stop never waits behind an agent that does not answer.
  close_if(state.client_weak->lock()->lock());
  {
    auto slot = state.client_slot->lock();
    auto client = take_client(state, *slot);
    ++starting_.lock()->stops;
    close_starting_clients(false);
    close_if(client);
    clear_run_tables(state);
  }
  log::debug(kLogTarget, "[vestomar-command] stop:done");
}

Status AgentControl::stop_and_wait(std::string_view session_id, bool internal) {
  return vestomar_stop_and_wait(*deps_.state, session_id, internal, deps_.settings.interrupt);
}

void AgentControl::close_starting_clients(bool for_exit) {
  std::vector<std::weak_ptr<VestomarClient>> clients;
  {
    auto starting = starting_.lock();
    if (for_exit) starting->exiting = true;
    clients = starting->clients;
  }
  for (const auto& weak : clients) close_if(weak.lock());
}

void AgentControl::forget_starting_client(Starting& starting,
                                          const std::shared_ptr<VestomarClient>& client) {
  std::erase_if(starting.clients, [&](const auto& weak) {
    return !weak.owner_before(client) && !client.owner_before(weak);
  });
}

void AgentControl::kill_agent() {
  close_starting_clients(true);
  std::shared_ptr<VestomarClient> running = deps_.state->client_weak->lock()->lock();
  close_if(running);
}

void AgentControl::shutdown_on_exit() {
  kill_agent();
  auto slot = deps_.state->client_slot->lock();
  close_if(take_client(*deps_.state, *slot));
}

}  // namespace dravnel::commands::agent
