#pragma once
// Starting and stopping the agent, and ending it at exit.
//
// vestomar_start: refuses until the shared expert Skills are prepared; runs the configuration
// steps, removes expired retired histories, closes the running client and empties the per-run
// tables, spawns and initialises a new agent, puts it into the client slot and starts its two
// forwarders. vestomar_stop: closes the client and empties the same tables; it never fails.
//
// No agent child outlives a stop, a failed start or the exit. A client between its spawn and the
// slot (while `initialize` runs, which takes no slot lock) is tracked here, so a stop or the exit
// ends it too; a start that a stop or the exit overtook closes its own client and fails.
//
// A start is announced in starts() from its first step, entered under the client slot's lock: it
// never begins while a command holding the slot runs (a Skills preparation), and such a command
// that comes later sees it (and refuses) even before its client reaches the slot.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "commands/agent/agent_settings.h"
#include "commands/agent/starts_in_flight.h"
#include "expert_skills/state.h"
#include "platform/event_sink.h"
#include "platform/secret_store.h"
#include "runtime/guarded.h"
#include "session_titles/state.h"
#include "utils/result.h"
#include "vestomar/client.h"
#include "vestomar/state.h"

namespace dravnel::commands::agent {

inline constexpr std::string_view kInitialize = "initialize";
inline constexpr std::string_view kClientName = "dravnel";
inline constexpr std::string_view kClientTitle = "Dravnel";
inline constexpr std::string_view kInitializeTimedOut =
    "Vestomar did not answer initialize in time; it was stopped";

struct AgentDeps {
  std::shared_ptr<::dravnel::vestomar::VestomarState> state;
  std::shared_ptr<session_titles::SessionTitleState> titles;
  std::shared_ptr<expert_skills::ExpertSkillsState> skills;
  std::shared_ptr<platform::SecretStore> secrets;
  std::shared_ptr<platform::EventSink> events;
  AgentSettings settings;
};

class AgentControl {
 public:
  explicit AgentControl(AgentDeps deps);
  AgentControl(const AgentControl&) = delete;
  AgentControl& operator=(const AgentControl&) = delete;

  Status start();
  void stop();
  // vestomar_stop_and_wait with this control's state and time limits.
  Status stop_and_wait(std::string_view session_id, bool internal);

  // The exit path: closes every client reachable without the client slot (the running one through
  // the weak link, any being started), so requests waiting under the slot fail at once and the
  // slot is released; then takes the slot and empties it. Blocks until the slot is free.
  void shutdown_on_exit();
  // The part of shutdown_on_exit that needs no lock a command may hold: for when the shell gives
  // up waiting for the slot.
  void kill_agent();

  // Forwarder tasks still running (each ends when its client's channels close).
  int running_forwarders() const { return forwarders_->load(); }
  const AgentDeps& deps() const { return deps_; }
  std::shared_ptr<const StartsInFlight> starts() const { return starts_; }

 private:
  struct Starting {
    std::vector<std::weak_ptr<::dravnel::vestomar::VestomarClient>> clients;
    std::uint64_t stops = 0;  // stops so far; a start overtaken by a stop gives up
    bool exiting = false;
  };

  Result<std::shared_ptr<::dravnel::vestomar::VestomarClient>> spawn_and_initialize(
      std::uint64_t stops_at_start);
  // The receivers the forwarders read, shared so that the pool's copyable tasks can hold them.
  struct ForwarderInputs {
    std::shared_ptr<runtime::BroadcastReceiver<::dravnel::vestomar::VestomarEvent>> events;
    std::shared_ptr<runtime::MpscReceiver<::dravnel::vestomar::RoutedServerRequest>> requests;
  };
  static ForwarderInputs take_forwarder_inputs(::dravnel::vestomar::VestomarClient& client);
  void start_forwarders(const std::shared_ptr<::dravnel::vestomar::VestomarClient>& client,
                        ForwarderInputs inputs);
  // Closes the clients being started; with `for_exit`, later ones are closed as soon as spawned.
  void close_starting_clients(bool for_exit);
  // Drops a client from the ones being started (it reached the slot or was closed).
  static void forget_starting_client(Starting& starting,
                                     const std::shared_ptr<::dravnel::vestomar::VestomarClient>& client);

  AgentDeps deps_;
  runtime::Guarded<Starting> starting_;
  std::shared_ptr<StartsInFlight> starts_ = std::make_shared<StartsInFlight>();
  std::shared_ptr<std::atomic<int>> forwarders_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace dravnel::commands::agent
