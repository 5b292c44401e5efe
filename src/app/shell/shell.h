#pragma once
// The desktop shell: the entry point that run() hands the built application to. It owns the
// GTK main loop, the "main" window with its web view, the bridge between page and back end, the
// tray, the application menu, single instance and deep links, and the exit path.
//
// Call order in run():
//   auto links = app::shell::make_shell_links();     // before the commands
//   ... build the registry with links.events and links.window ...
//   int code = app::shell::run_shell({ .context = ..., .states = ..., .dispatcher = ..., .links = links,
//                                       .args = args, .hooks = ... });
//   std::exit(code);
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "app/shell/event_queue.h"
#include "app/startup.h"
#include "app/states.h"
#include "config/app_context.h"
#include "platform/window_host.h"
#include "utils/result.h"

namespace dravnel::app::shell {

// Made before the command registry so that commands which talk to the page or the window can keep
// them; run_shell connects them to the real window and web view.
struct ShellLinks {
  std::shared_ptr<EventQueue> events;           // the EventSink of every back-end event
  std::shared_ptr<platform::WindowHostSlot> window;    // the "main" window, bound by run_shell
};
ShellLinks make_shell_links();

// What the shell calls into the rest of the application. Every member is optional: a missing one
// behaves as described.
struct ShellHooks {
  // Whether a sign-in record is stored (picks the window geometry). Missing: not stored.
  std::function<Result<bool>()> has_stored_auth_token;
  // One "dravnel://" link (launch argument, second launch or the desktop's URL handler). True
  // when the link was accepted, which shows the window. Missing: links are ignored.
  std::function<bool(std::string_view url)> handle_deep_link;
  // Setup steps of other areas, called in order after the window is built.
  std::function<void()> register_notification_delegate;
  std::function<void()> migrate_legacy_launch_agent;
  // Exit: closes the agent client (takes the client slot, closes the client, waits for it). Runs
  // on a helper thread; the shell waits for it at most `agent_shutdown_wait`.
  std::function<void()> shutdown_agent;
  // Kills the agent child directly without taking the client slot; called when shutdown_agent
  // did not finish in time.
  std::function<void()> kill_agent;
  std::chrono::milliseconds agent_shutdown_wait{3000};
};

struct ShellInputs {
  config::AppContext context;
  AppStates states;
  std::shared_ptr<const Dispatcher> dispatcher;
  ShellLinks links;
  std::vector<std::string> args;  // the process's argv, program name first
  ShellHooks hooks;
  // The shell's extensions in registration order (checked for repeated names by start-up).
  std::vector<ExtensionRegistration> extensions;
  // Front-end hot swap: its set-up creates the state its commands use, with the shell's events.
  hotswap::HotswapExtension hotswap;
};

// Runs the shell until the application ends and gives the process exit code. When another
// instance already runs, the launch (with its links) is handed to it and this returns 0 at once.
int run_shell(ShellInputs inputs);

}  // namespace dravnel::app::shell
