#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/command_wiring.h"
#include "app/dispatcher.h"
#include "app/shell/shell.h"
#include "app/startup.h"
#include "app/states.h"
#include "commands/auth/auth_commands.h"
#include "config/app_context.h"
#include "crash_reporter/crash_reporter.h"
#include "hotswap/init.h"
#include "notification/click.h"
#include "notification/navigation.h"
#include "commands/settings/autostart_commands.h"
#include "platform/linux/desktop_permissions.h"
#include "platform/linux/gio_desktop_applications.h"
#include "platform/linux/gio_notifier.h"
#include "platform/linux/gio_opener.h"
#include "platform/linux/libsecret_store.h"
#include "runtime/child_process.h"
#include "runtime/serial_lane.h"
#include "runtime/thread_pool.h"
#include "utils/log.h"

namespace dravnel {
namespace {

constexpr std::string_view kLogTarget = "dravnel::app";

[[noreturn]] void stop(std::string_view message) {
  log::error(kLogTarget, "{}", message);
  std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
  std::exit(1);
}

template <class T>
T or_stop(Result<T> result, std::string_view prefix = {}) {
  if (!result) stop(prefix.empty() ? result.error() : fmt::format("{}: {}", prefix, result.error()));
  return std::move(*result);
}

// Asks the keychain whether a sign-in is stored on a thread of its own, started now, and hands
// back the wait for the answer. The window's first geometry depends on it, but the keychain
// answers over D-Bus, which can take hundreds of milliseconds while the desktop's services start;
// asked early, the answer is there by the time the window is built instead of holding up the
// window and the page's load. The thread is detached: a keychain that never answers holds up the
// window as before, never the process's exit.
std::function<Result<bool>()> ask_stored_auth_token_early(std::shared_ptr<platform::LibsecretStore> secrets) {
  auto promise = std::make_shared<std::promise<Result<bool>>>();
  auto answer = promise->get_future().share();
  std::thread([promise, secrets = std::move(secrets)] {
    try {
      promise->set_value(commands::auth::has_stored_auth_token(*secrets));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  }).detach();
  return [answer] { return answer.get(); };
}

}  // namespace

void run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  runtime::ignore_sigpipe();

  // The crash client first, then the role: the reporter serves crash records until its parent
  // is gone and never reaches the rest; the main process starts it and goes on.
  const auto crash_settings = or_stop(app::crash_client_settings());
  if (app::decide_role(args) == app::ProcessRole::CrashReporter) {
    std::exit(crash_reporter::run_crash_reporter(args));
  }
  crash_reporter::start_crash_reporting(crash_settings);
  auto secrets = std::make_shared<platform::LibsecretStore>();
  auto stored_auth_token = ask_stored_auth_token_early(secrets);

  auto [context, hotswap_extension] = or_stop(app::build_wrapped_context(
      [] { return config::build_context(); },
      [](config::AppContext built) { return hotswap::hotswap_init(std::move(built), app::hotswap_test_options()); }));

  const auto icon_dir = app::icon_cache_dir(context.config.identifier);

  auto extensions = or_stop(app::extension_registrations(context, hotswap_extension));
  app::install_file_log();

  auto states = or_stop(app::create_app_states(icon_dir));

  auto links = app::shell::make_shell_links();
  auto agent = app::make_agent_control(states, secrets, links.events);
  auto notifier = std::make_shared<platform::linux_desktop::GioNotifier>();
  auto login_item = std::make_shared<platform::XdgAutostart>();
  auto registry = or_stop(app::build_command_registry({.states = states,
                                                       .events = links.events,
                                                       .window = links.window,
                                                       .secrets = secrets,
                                                       .agent = agent,
                                                       .notifier = notifier,
                                                       .opener = std::make_shared<platform::linux_desktop::GioOpener>(),
                                                       .applications = std::make_shared<platform::linux_desktop::GioDesktopApplications>(),
                                                       .login_item = login_item,
                                                       .permission_probe = std::make_shared<platform::linux_desktop::DesktopPermissionProbe>(context.config.identifier),
                                                       .spawner = std::make_shared<platform::linux_desktop::GSpawner>()}),
                          app::kBuildFailed);
  // The inline lane lives as long as the process: the shell ends the process from its loop.
  static runtime::SerialLane inline_lane;
  auto dispatcher = std::make_shared<const app::Dispatcher>(registry, inline_lane, runtime::task_pool());

  app::shell::ShellHooks hooks;
  hooks.has_stored_auth_token = std::move(stored_auth_token);
  hooks.shutdown_agent = [agent] { agent->shutdown_on_exit(); };
  hooks.kill_agent = [agent] { agent->kill_agent(); };
  hooks.handle_deep_link = [navigation = states.navigation, events = links.events](std::string_view url) {
    return notification::handle_notification_deep_link(navigation.get(), *events, url);
  };
  hooks.migrate_legacy_launch_agent = [] { commands::settings::migrate_legacy_launch_agent(); };
  hooks.register_notification_delegate = [notifier, events = links.events, window = links.window] {
    notification::register_notification_delegate(*notifier, events, window);
  };

  app::shell::ShellInputs inputs{.context = std::move(context),
                                 .states = states,
                                 .dispatcher = std::move(dispatcher),
                                 .links = links,
                                 .args = std::move(args),
                                 .hooks = std::move(hooks),
                                 .extensions = std::move(extensions),
                                 .hotswap = std::move(hotswap_extension),
                                 .login_item = login_item,
                                 .page_reports = std::make_shared<crash_reporter::PageReportClient>(
                                     crash_reporter::page_envelope_sender(crash_settings),
                                     crash_reporter::kMaxPageBreadcrumbs,
                                     [](const std::string& breadcrumb) {
                                       // A reporter that cannot take it now misses it: the page
                                       // keeps its own copy for its envelopes.
                                       (void)crash_reporter::hand_over_breadcrumb(breadcrumb);
                                     })};
  const auto exit_wait = inputs.hooks.agent_shutdown_wait;
  const int code = app::shell::run_shell(std::move(inputs));
  // Exit is bounded like the agent's shutdown: an inline command stuck (in the keychain, say)
  // is left behind instead of being waited for.
  if (!inline_lane.close_within(exit_wait)) {
    log::warn(kLogTarget, "[exit] an inline command did not finish within {} ms; exiting without it",
              exit_wait.count());
  }
  std::exit(code);
}

}  // namespace dravnel
