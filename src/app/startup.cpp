/*
 * Prepares what the process needs before it runs: its role, an application context built on a
 * separate thread, the list of extensions, the icon cache path and the log sink. The context
 * passes from the builder through the configuration thread to the hot-swap initializer, which
 * returns it paired with its extension. Failures travel back as Result values, except that a
 * throwing builder ends the process and a missing log file only produces a warning. The log sink
 * is the one piece of process-wide state replaced here.
 */
#include "app/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "utils/log.h"
#include "utils/log_file.h"

namespace dravnel::app {
namespace {

constexpr std::string_view kLogTarget = "dravnel::app";

// Lives on the stack of the function that starts the thread. The builder is borrowed, and the
// context stays empty until the builder returns.
struct ConfigThreadJob {
  const std::function<config::AppContext()>* builder;
  std::optional<config::AppContext> context;
};

void* config_thread_main(void* arg) {
  auto* job = static_cast<ConfigThreadJob*>(arg);
  // An exception must not leave a thread's entry function, so both handlers finish the process
  // here instead of letting it unwind further.
  try {
    job->context = (*job->builder)();
  } catch (const std::exception& e) {
    // A string_view need not end in a null byte, so the precision argument carries its length.
    std::fprintf(stderr, "%.*s: %s\n", int(kConfigBuilderFailed.size()), kConfigBuilderFailed.data(),
                 e.what());
    // _Exit runs no destructors or atexit handlers and may leave stdio buffers unwritten, so the
    // flush comes first.
    std::fflush(stderr);
    std::_Exit(kConfigBuilderExitStatus);
  } catch (...) {
    std::fprintf(stderr, "%.*s\n", int(kConfigBuilderFailed.size()), kConfigBuilderFailed.data());
    std::fflush(stderr);
    std::_Exit(kConfigBuilderExitStatus);
  }
  return nullptr;
}

}  // namespace

ProcessRole decide_role(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    // This is a prefix test on each argument, so a value appended to the name still matches, while
    // the name in the middle of an argument does not.
    if (arg.starts_with(kCrashReporterArgument)) return ProcessRole::CrashReporter;
  }
  return ProcessRole::Main;
}

Result<config::AppContext> build_context_on_config_thread(
    const std::function<config::AppContext()>& builder) {
  ConfigThreadJob job{&builder, std::nullopt};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fail(std::string(kConfigThreadFailed));
  pthread_t thread;
  // The && skips thread creation when the stack size is refused, so the builder never runs on a
  // default-sized stack.
  const bool created = pthread_attr_setstacksize(&attr, kConfigThreadStackBytes) == 0 &&
                       pthread_create(&thread, &attr, &config_thread_main, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return fail(std::string(kConfigThreadFailed));
  // The thread writes into the local job, so this frame must not end before the join.
  pthread_join(thread, nullptr);
  // The context is set here: the thread either stored it or ended the process.
  return std::move(*job.context);
}

Result<std::pair<config::AppContext, hotswap::HotswapExtension>> build_wrapped_context(
    const std::function<config::AppContext()>& builder, const HotswapInit& init) {
  auto context = TRY(build_context_on_config_thread(builder));
  // Ownership of the context moves into the initializer; from here it is reached only through the
  // returned pair.
  auto wrapped = init(std::move(context));
  if (!wrapped) return fail(fmt::format("{}: {}", kHotswapInitFailed, wrapped.error()));
  return wrapped;
}

hotswap::InitOptions hotswap_test_options([[maybe_unused]] const paths::Environment& env) {
  hotswap::InitOptions options;
#ifdef DRAVNEL_TEST_HOOKS
  if (auto settings = env.get(kHotswapSettingsVariable)) {
    log::warn(kLogTarget, "[hotswap] settings taken from {} (test build)", kHotswapSettingsVariable);
    options.settings_json = *settings;
  }
#endif
  return options;
}

std::filesystem::path icon_cache_dir(std::string_view identifier, const paths::Environment& env) {
  std::filesystem::path base;
  if (auto cache = paths::cache_dir(env)) {
    base = *cache;
  } else if (auto runtime = env.get("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    base = *runtime;
  } else {
    base = std::filesystem::temp_directory_path() / fmt::format("dravnel-{}", ::getuid());
  }
  // Only computes the path and creates nothing. The identifier has to be relative, because joining
  // an absolute path discards the base.
  return base / identifier / kIconCacheDirName;
}

Result<std::vector<ExtensionRegistration>> extension_registrations(
    const config::AppContext& context, const hotswap::HotswapExtension& hotswap,
    [[maybe_unused]] const paths::Environment& env) {
  const auto& cfg = context.config;
  Json deep_link = {{"desktop", {{"schemes", cfg.deep_link_schemes}}}};
  Json updater = {{"endpoints", cfg.updater.endpoints}, {"pubkey", cfg.updater.pubkey}};
#ifdef DRAVNEL_TEST_HOOKS
  if (auto settings = env.get(kUpdaterSettingsVariable)) {
    // With exceptions off, malformed text yields a discarded value, which is not an object, so the
    // next test catches both bad syntax and wrong types.
    Json replaced = Json::parse(*settings, nullptr, false);
    if (!replaced.is_object()) return fail(fmt::format("{} is not a JSON object", kUpdaterSettingsVariable));
    log::warn(kLogTarget, "[updater] settings taken from {} (test build)", kUpdaterSettingsVariable);
    // Replaces the whole object without merging, so a key left out of the variable is not filled
    // in from the configuration.
    updater = std::move(replaced);
  }
#endif
  Json file_log = {{"fileName", log::kLogFileName}, {"level", "info"},
                   {"maxFileSize", log::kLogMaxFileBytes},
                   {"rotation", "keepAll"}, {"timezone", "utc"}};
  std::vector<ExtensionRegistration> list = {
      {"single-instance", nullptr},
      {std::string(config::kDeepLinkExtension), std::move(deep_link)},
      {"global-shortcut", nullptr},
      {"autostart", {{"kind", "launchAgent"}, {"args", Json::array()}}},
      {hotswap.name, nullptr},
      {"sentry", nullptr},
      {"log", std::move(file_log)},
      {"dialog", nullptr},
      {"opener", nullptr},
      {"http", nullptr},
      {"fs", nullptr},
      {"process", nullptr},
      {std::string(config::kUpdaterExtension), std::move(updater)},
  };
  std::set<std::string> seen;
  for (const auto& ext : list) {
    // insert reports false for a name already present. A hot-swap extension named "log", for
    // example, would collide with the later "log" entry and fail the whole list.
    if (!seen.insert(ext.name).second) return fail(std::string(kDuplicateExtension) + ext.name);
  }
  return list;
}

void install_file_log(const paths::Environment& env) {
  auto dir = paths::app_log_dir(env);
  if (!dir) {
    log::warn(kLogTarget, "[setup] no log directory; logging to standard error");
    return;
  }
  auto sink = log::FileSink::open({.directory = *dir});
  if (!sink) {
    log::warn(kLogTarget, "[setup] cannot open the log file: {}", sink.error());
    return;
  }
  log::set_sink(*sink, log::Level::Info);
}

}  // namespace dravnel::app
