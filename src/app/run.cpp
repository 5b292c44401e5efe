#include "app/run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/command_wiring.h"
#include "app/dispatcher.h"
#include "app/startup.h"
#include "app/states.h"
#include "config/app_context.h"
#include "hotswap/init.h"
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

}  // namespace

void run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  runtime::ignore_sigpipe();

  if (app::decide_role(args) == app::ProcessRole::CrashReporter) std::exit(0);

  auto built = app::build_context_on_config_thread(&config::build_context);
  if (!built) stop(built.error());

  auto swapped = hotswap::hotswap_init(std::move(*built));
  if (!swapped) stop(fmt::format("{}: {}", app::kHotswapInitFailed, swapped.error()));
  auto [context, hotswap_extension] = std::move(*swapped);

  const auto icon_dir = app::icon_cache_dir(context.config.identifier);

  auto extensions = app::extension_registrations(context, hotswap_extension);
  if (!extensions) stop(extensions.error());
  app::install_file_log();

  auto states = app::create_app_states(icon_dir);
  if (!states) stop(states.error());

  auto registry = app::build_command_registry({.states = *states, .events = nullptr});
  if (!registry) stop(fmt::format("{}: {}", app::kBuildFailed, registry.error()));
  runtime::SerialLane inline_lane;
  app::Dispatcher dispatcher(*registry, inline_lane, runtime::task_pool());

  log::info(kLogTarget, "[setup] {} started without a desktop shell", app::kReleaseName);
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, sig);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int received = 0;
  sigwait(&signals, &received);
  std::exit(0);
}

}  // namespace dravnel
