#pragma once
// What the conversation commands share: the agent state, the event sink, the session roots, the
// title store's hook and the time limits. The commands take the client slot first and hold it
// as each command says; under it they take at most one table lock at a time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/agent/agent_settings.h"
#include "conversations/session_directories.h"
#include "dravnel_config/agent_paths.h"
#include "platform/event_sink.h"
#include "runtime/clock.h"
#include "utils/paths.h"
#include "utils/result.h"
#include "vestomar/client.h"
#include "vestomar/state.h"

namespace dravnel::commands::conversation {

inline constexpr std::string_view kLogTarget = "dravnel::commands::conversation";
inline constexpr std::string_view kOnRequest = "on-request";
// An answer for an approval or question that is not pending (answered already, refused, or of an
// earlier agent run, whose request ids the running agent may use for other requests).
inline constexpr std::string_view kRequestNotPending = "No pending agent request has the id {}";

struct ConversationSettings {
  // The user's home: the agent's configuration file (the model) and the base instructions.
  dravnel_config::Home home = paths::home_dir();
  // Requests sent while the client slot is held (newConversation, resumeConversation,
  // listConversations, deleteConversation, sendUserTurn): an agent that never answers must not
  // keep every other command, the stop and the exit waiting.
  std::chrono::milliseconds agent_request_limit{60'000};
  // The health probe.
  std::chrono::milliseconds health_limit{2'000};
  // interrupt_and_wait before a send.
  commands::agent::InterruptSettings interrupt;
  std::shared_ptr<runtime::Clock> clock = runtime::default_clock();
};

struct ConversationDeps {
  std::shared_ptr<::dravnel::vestomar::VestomarState> state;
  std::shared_ptr<platform::EventSink> events;
  conversations::SessionRoots roots;
  // "session-title-jobs" beside the title store's file: where title generations run.
  std::filesystem::path title_jobs_root;
  // Removes the conversation's entry from the title store. Unset: nothing is removed and a
  // warning says so.
  std::function<Status(std::string_view session_id)> remove_title_entry;
  // Runs work after a command has answered (the list's clean-up); the task pool when unset.
  std::function<void(std::function<void()>)> spawn_background;
  ConversationSettings settings;
};

// Milliseconds since 1970 on the deps' clock (0 before 1970).
std::uint64_t now_millis(const ConversationDeps& deps);

// The running client in the held slot, or "Vestomar not started".
Result<std::shared_ptr<::dravnel::vestomar::VestomarClient>> running_client(
    const std::shared_ptr<::dravnel::vestomar::VestomarClient>& slot);

// Conversation id -> text, in one of the state's per-conversation maps.
using TextMap = ::dravnel::vestomar::SharedGuarded<std::map<std::string, std::string>>;
std::optional<std::string> lookup(const TextMap& map, const std::string& id);
void record(const TextMap& map, const std::string& id, const std::string& value);
std::optional<std::string> take(const TextMap& map, const std::string& id);

// "<none>" for an absent text in log lines.
std::string_view or_none(const std::optional<std::string>& text);

}  // namespace dravnel::commands::conversation
