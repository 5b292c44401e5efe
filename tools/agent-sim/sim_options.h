#pragma once
// Settings of the stand-in agent. The executable reads them from its environment (names in the
// README); in-process tests fill the struct directly, with injected ids and clock so that a run
// is deterministic.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::agent_sim {

inline constexpr std::string_view kAgentVersion = "0.8.12";
inline constexpr std::string_view kVersionOutput = "vestomar-cli 0.8.12";
inline constexpr std::string_view kUserAgent = "vestomar-cli/0.8.12 (Dravnel stand-in)";
inline constexpr std::string_view kDefaultModel = "tarvinosh1.0";
inline constexpr std::string_view kTitleModel = "tarvinosh0.1";
inline constexpr std::string_view kTitleInstructionsStart =
    "===CRITICAL===\nYou are only a Dravnel session title generator.";

// Exit codes of the app-server mode.
inline constexpr int kExitStrictViolation = 70;
inline constexpr int kExitCrash = 101;
inline constexpr int kExitUsage = 2;

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// How the stand-in answers one method instead of its normal answer.
struct MethodFault {
  enum class Kind {
    Error,      // an error answer with `text` as its message
    Delay,      // the normal answer, `delay` later
    NullResult, // {"id": n, "result": null}
    Hang,       // never answered
    Result,     // `value` as the whole result
    Merge,      // the normal result with `value`'s members set over it (null removes one)
    Malformed,  // a line that is not JSON, then the normal answer
  };
  Kind kind = Kind::Error;
  std::string text;
  std::chrono::milliseconds delay{0};
  Json value;
};

// Deviations of the turn script, for the lifecycle and history-scan paths of the host.
enum class TurnFault {
  None,
  NoStart,          // no "task_started"
  EndOtherTurn,     // the end event is notified with another turn id
  DoubleStart,      // a second "task_started" for another turn id
  IgnoreInterrupt,  // interruptConversation is answered but the turn runs on
  OmitEndRecord,    // the end event is notified but never written to the rollout
  LateEndRecord,    // the end event is notified first and written `turn_fault_delay` later
  PartialTail,      // half of the end record is written, the rest `turn_fault_delay` later
};

// How listConversations lays out its pages, for the host's paging rules.
struct ListLayout {
  // The member holding page n's items is array_keys[n] (the last one for later pages); "" makes
  // the result the bare array.
  std::vector<std::string> array_keys{"items"};
  std::string cursor_key = "nextCursor";
  enum class Cursor {
    Normal,   // the next offset while items remain, else null
    Blank,    // a cursor of blanks on every page
    Endless,  // the next offset on every page, even past the end
  };
  Cursor cursor = Cursor::Normal;
};

struct SimOptions {
  // The agent's home (VESTOMAR_HOME): config in <home>/.vestomar/config.toml, rollouts under
  // <home>/.vestomar/sessions.
  std::filesystem::path home;
  // Wall clock for timestamps and file names; ids for conversations, subscriptions and items.
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<std::string()> new_id;
  // Standard error (-1: none). The executable passes 2.
  int stderr_fd = -1;

  std::chrono::milliseconds event_pause{0};  // between two streamed events
  std::chrono::milliseconds slow_step{1000};  // each step of "/slow N"
  std::map<std::string, MethodFault, std::less<>> method_faults;
  ListLayout list_layout;
  TurnFault turn_fault = TurnFault::None;
  std::chrono::milliseconds turn_fault_delay{0};
  std::optional<std::uint64_t> crash_after_lines;  // stdout lines, then the agent is gone
  bool stderr_noise = false;
  bool strict = false;            // protocol violations end the agent with kExitStrictViolation
  bool allow_demo_file = false;   // "/artifact" may write its one file into the conversation's cwd
  // This long after answering `initialize`, announce a new demo conversation with one
  // "session_configured" event, unasked (nullopt: never).
  std::optional<std::chrono::milliseconds> demo_event_delay;
  std::uint64_t first_server_request_id = 1;
  std::optional<std::filesystem::path> trace_file;
  // What the agent reports of its own process in the trace ("hello"); empty in-process.
  OrderedJson process_info;
};

// Settings from the environment; a malformed value is an error naming the variable.
// The defaults of `now` and `new_id` are the system clock and random UUIDs.
Result<SimOptions> options_from_environment(const EnvLookup& env);

// The variable that switches the demo event on (its value: the delay in milliseconds).
inline constexpr std::string_view kDemoEventVariable = "VESTOMAR_SIM_DEMO_EVENT";

// The variable that puts the stand-in into puppet mode (its value: a Unix socket path).
inline constexpr std::string_view kPuppetVariable = "VESTOMAR_SIM_PUPPET";

// Settings of "--version".
struct VersionOptions {
  std::string output = std::string(kVersionOutput);  // printed with a line feed
  int exit_code = 0;
  std::string stderr_text;
  std::optional<std::chrono::milliseconds> sleep;  // before exiting; nullopt with hang = forever
  bool hang = false;
  std::size_t flood_bytes = 0;  // filler written to standard error first
};

Result<VersionOptions> version_options_from_environment(const EnvLookup& env);

}  // namespace dravnel::agent_sim
