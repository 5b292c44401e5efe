// The GTK application: single instance, the setup step when the loop is ready, second launches,
// and the exit path.
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/setup/setup.h"
#include "app/shell/extensions/core.h"
#include "app/shell/extensions/hotswap.h"
#include "app/shell/extensions/http.h"
#include "app/shell/extensions/updater.h"
#include "app/shell/gtk_shell.h"
#include "app/shell/main_thread.h"
#include "app/startup.h"
#include "platform/linux/gio_opener.h"
#include "runtime/thread_pool.h"
#include "utils/log.h"
#include "utils/paths.h"

namespace dravnel::app::shell {

GtkShell* g_shell = nullptr;

void GtkShell::show_main_window() {
  if (host) platform::show_main_window(*host);
}

void GtkShell::exit_app(int code) {
  exit_code = code;
  run_on_main([this] { g_application_quit(G_APPLICATION(app)); });
}

void GtkShell::open_url(std::string_view url) {
  runtime::blocking_pool().spawn([opener = opener, url = std::string(url)] {
    // Nobody waits for this opening: the log is where its failure can be told.
    if (auto opened = opener->open_url(url); !opened) {
      log::warn(kShellLogTarget, "[opener] cannot open a link: {}", opened.error());
    }
  });
}

namespace {

constexpr std::string_view kAutomationFlag = "--automation";
constexpr std::string_view kDeepLinkScheme = "dravnel:";
inline constexpr std::string_view kCannotOpenDisplay = "cannot open the display";
// A launch just after the running instance began to quit finds the name still held by an
// instance that no longer answers; registering fails once that instance is gone, and a new try
// then takes the name.
constexpr int kRegisterAttempts = 25;
constexpr auto kRegisterRetryDelay = std::chrono::milliseconds(200);

std::vector<std::string> deep_links_in(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i].starts_with(kDeepLinkScheme)) out.push_back(args[i]);
  return out;
}

void handle_links(GtkShell& shell, const std::vector<std::string>& links) {
  for (const auto& link : links) {
    if (shell.inputs.hooks.handle_deep_link && shell.inputs.hooks.handle_deep_link(link))
      shell.show_main_window();
  }
}

// The setup step's parts on this shell; the order is run_setup's.
setup::SetupSteps setup_steps(GtkShell& shell) {
  const ShellHooks& hooks = shell.inputs.hooks;
  setup::SetupSteps steps;
  steps.data_root = paths::data_root();
  steps.build_tray = [&shell] { return build_tray(shell); };
  steps.handle_launch_links = [&shell] { handle_links(shell, deep_links_in(shell.inputs.args)); };
  steps.install_app_menu = [&shell] { install_app_menu(shell); };
  steps.has_stored_auth_token = hooks.has_stored_auth_token;
  steps.build_main_window = [&shell](const setup::WindowGeometry& geometry) {
    return build_main_window(shell, geometry);
  };
  steps.install_window_actions = [&shell] { install_window_actions(shell); };
  steps.bind_window = [&shell] { shell.inputs.links.window->bind(shell.host); };
  steps.register_notification_delegate = hooks.register_notification_delegate;
  steps.migrate_legacy_launch_agent = hooks.migrate_legacy_launch_agent;
  steps.show_window = [&shell] {
    gtk_widget_show(shell.window);
    gtk_window_present_with_time(GTK_WINDOW(shell.window), GDK_CURRENT_TIME);
  };
  return steps;
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
  GtkShell& shell = *g_shell;
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  if (!shell.setup_done) {
    shell.setup_done = true;
    if (auto st = setup::run_setup(setup_steps(shell)); !st) {
      std::fprintf(stderr, "%.*s%s\n", int(kSetupFailed.size()), kSetupFailed.data(), st.error().c_str());
      log::error(kShellLogTarget, "{}{}", kSetupFailed, st.error());
      shell.exit_code = 1;
      g_application_quit(G_APPLICATION(shell.app));
    }
    return 0;
  }
  // A second launch: its links are handled here, and the window comes back.
  log::info(kShellLogTarget, "[app] second launch handed to the running instance");
  handle_links(shell, deep_links_in(args));
  shell.show_main_window();
  return 0;
}

gboolean on_quit_signal(gpointer) {
  log::info(kShellLogTarget, "[app] quit signal received");
  g_shell->exit_app(0);
  return G_SOURCE_CONTINUE;
}

Status register_instance(GApplication* app) {
  for (int attempt = 1;; ++attempt) {
    GError* error = nullptr;
    if (g_application_register(app, nullptr, &error)) return ok();
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    if (attempt == kRegisterAttempts) return fail(text);
    log::warn(kShellLogTarget, "[app] registering the application failed ({}); trying again", text);
    std::this_thread::sleep_for(kRegisterRetryDelay);
  }
}

UpdaterOptions updater_options(const GtkShell& shell) {
  UpdaterOptions options;
  for (const auto& extension : shell.inputs.extensions) {
    if (extension.name != config::kUpdaterExtension || !extension.settings.is_object()) continue;
    const auto& settings = extension.settings;
    if (auto it = settings.find("endpoints"); it != settings.end() && it->is_array())
      for (const auto& endpoint : *it)
        if (endpoint.is_string()) options.endpoints.push_back(endpoint.get<std::string>());
    if (auto it = settings.find("pubkey"); it != settings.end() && it->is_string()) options.pubkey = it->get<std::string>();
  }
  options.current_version = shell.inputs.context.config.version;
  options.program = shell.program;
  options.events = shell.inputs.links.events;
  return options;
}

void register_extensions(GtkShell& shell) {
  ExtensionDeps deps;
  deps.events = shell.inputs.links.events;
  deps.opener = shell.opener;
  deps.scopes = make_scope_checks(shell.inputs.context);
  deps.app_name = shell.inputs.context.config.product_name;
  deps.app_version = shell.inputs.context.config.version;
  deps.app_identifier = shell.inputs.context.config.identifier;
  deps.exit_app = [s = &shell](int code) { s->exit_app(code); };
  deps.restart_app = [s = &shell] {
    s->restart_requested = true;
    s->exit_app(0);
  };
  deps.login_item = shell.inputs.login_item;
  deps.page_reports = shell.inputs.page_reports;
  deps.page_may_emit = shell.automation;
  register_core_extensions(*shell.router, std::move(deps));
  if (shell.inputs.hotswap.setup)
    register_hotswap_extension(*shell.router, shell.inputs.hotswap.setup(shell.inputs.links.events));
  register_updater_extension(*shell.router, updater_options(shell));

  std::string order;
  for (const auto& extension : shell.inputs.extensions) {
    if (!order.empty()) order += ", ";
    order += extension.name;
  }
  log::info(kShellLogTarget, "[setup] extensions registered in order: {}", order);
}

// The process ends right after this; a restart starts the same program again in its place.
int finish(GtkShell& shell, int status) {
  stop_http_requests();
  if (shell.setup_done) {
    shutdown_agent_bounded(shell.inputs.hooks.shutdown_agent, shell.inputs.hooks.kill_agent,
                           shell.inputs.hooks.agent_shutdown_wait);
  }
  shell.inputs.links.window->unbind();
  shell.inputs.links.events->set_waker(nullptr);
  const int code = status != 0 ? status : shell.exit_code;
  if (shell.restart_requested) {
    std::vector<char*> again;
    for (auto& arg : shell.inputs.args) again.push_back(arg.data());
    again.push_back(nullptr);
    // The program's path, not /proc/self/exe: after an update that path holds the new program,
    // while /proc/self/exe still names the one this process was started from.
    const std::string program = shell.program.empty() ? std::string("/proc/self/exe") : shell.program.string();
    ::execv(program.c_str(), again.data());
    log::error(kShellLogTarget, "[process] restart failed: {}", std::strerror(errno));
  }
  return code;
}

}  // namespace

ShellLinks make_shell_links() {
  return ShellLinks{std::make_shared<EventQueue>(),
                    std::make_shared<platform::WindowHostSlot>()};
}

int run_shell(ShellInputs inputs) {
  auto owned = std::make_unique<GtkShell>();
  GtkShell& shell = *owned;
  g_shell = &shell;
  shell.inputs = std::move(inputs);
  std::error_code program_error;
  shell.program = std::filesystem::read_symlink("/proc/self/exe", program_error);
  for (const auto& arg : shell.inputs.args)
    if (arg == kAutomationFlag) shell.automation = true;
  if (!shell.inputs.links.events) shell.inputs.links.events = std::make_shared<EventQueue>();
  if (!shell.inputs.links.window) shell.inputs.links.window = std::make_shared<platform::WindowHostSlot>();
  shell.host = std::make_shared<GtkWindowHost>(shell);
  shell.opener = std::make_shared<platform::linux_desktop::GioOpener>();
  shell.router = std::make_unique<BridgeRouter>(shell.inputs.dispatcher, make_access_check(shell.inputs.context));
  register_extensions(shell);

  // The queue calls this once per batch, from the emitting thread: the drain runs on the main
  // loop's next turn at normal priority, never in the middle of the emitter's own work.
  shell.inputs.links.events->set_waker([] {
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { drain_events(); return G_SOURCE_REMOVE; },
                    nullptr, nullptr);
  });

  shell.app_id = shell.inputs.context.config.identifier.empty()
                     ? std::string(paths::kAppIdentifier)
                     : shell.inputs.context.config.identifier;
  if (!gtk_init_check(nullptr, nullptr)) {
    const std::string text = fmt::format("{}: {}", kBuildFailed, kCannotOpenDisplay);
    log::error(kShellLogTarget, "{}", text);
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
  }
  g_set_prgname(shell.app_id.c_str());
  shell.app = gtk_application_new(shell.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(shell.app, "command-line", G_CALLBACK(on_command_line), nullptr);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_quit_signal, nullptr);
  // The window stays alive while hidden, so the application needs no extra hold.

  if (auto registered = register_instance(G_APPLICATION(shell.app)); !registered) {
    const std::string text = fmt::format("{}: {}", kBuildFailed, registered.error());
    log::error(kShellLogTarget, "{}", text);
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
  }
  std::vector<char*> argv;
  for (auto& arg : shell.inputs.args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int status = g_application_run(G_APPLICATION(shell.app), int(argv.size() - 1), argv.data());
  const int code = finish(shell, status);
  // Answers of commands still running may reach run_on_main until the process ends; the shell
  // they refer to stays valid for that short time.
  (void)owned.release();
  return code;
}

}  // namespace dravnel::app::shell
