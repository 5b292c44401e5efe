#pragma once
// The steps of start-up, each a small function so the order in run() reads as a list and each
// rule can be tested on its own.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/release.h"
#include "config/app_context.h"
#include "crash_reporter/crash_reporter.h"
#include "hotswap/init.h"
#include "utils/json.h"
#include "utils/paths.h"
#include "utils/result.h"

namespace dravnel::app {

inline constexpr std::string_view kCrashReporterArgument = crash_reporter::kReporterArgument;
inline constexpr std::size_t kConfigThreadStackBytes = 8'388'608;

inline constexpr std::string_view kConfigThreadFailed = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kConfigBuilderFailed =
    "the generated application context failed during creation";
inline constexpr int kConfigBuilderExitStatus = 101;
inline constexpr std::string_view kHotswapInitFailed = "failed to initialize hotswap";
inline constexpr std::string_view kBuildFailed = "error while building Dravnel";
inline constexpr std::string_view kSetupFailed =
    "Failed to setup app: error encountered during setup hook: ";
inline constexpr std::string_view kDuplicateExtension = "extension registered twice: ";
inline constexpr std::string_view kIconCacheDirName = "artifact-application-icons";

enum class ProcessRole { Main, CrashReporter };

// The crash reporter is any process with an argument that begins with the reporter's name.
ProcessRole decide_role(const std::vector<std::string>& args);

// Runs `builder` on a thread with an 8 MiB stack and joins it. A thread that cannot be created
// fails with kConfigThreadFailed; a builder that throws ends the process: one line on standard
// error, exit status 101.
Result<config::AppContext> build_context_on_config_thread(
    const std::function<config::AppContext()>& builder);

// Steps 5 and 6: the context built on the configuration thread, then handed to front-end hot
// swap, which gives it back with the asset provider it serves from and its extension. A hot-swap
// failure reads "failed to initialize hotswap: <error>"; run() stops on either failure before any
// window exists.
using HotswapInit = std::function<Result<std::pair<config::AppContext, hotswap::HotswapExtension>>(
    config::AppContext)>;
Result<std::pair<config::AppContext, hotswap::HotswapExtension>> build_wrapped_context(
    const std::function<config::AppContext()>& builder, const HotswapInit& init);

// Builds configured with DRAVNEL_TEST_HOOKS take the hot-swap settings (the JSON object of the
// deployment configuration's "hotswap" entry) from the environment variable
// DRAVNEL_HOTSWAP_SETTINGS when it is set, so end-to-end tests can point the application at a
// loopback update service whose bundles are signed with a key made for the run. Other builds
// never read it: there the deployment configuration alone names the service and its key.
inline constexpr std::string_view kHotswapSettingsVariable = "DRAVNEL_HOTSWAP_SETTINGS";
hotswap::InitOptions hotswap_test_options(const paths::Environment& env = paths::Environment::process());

// <cache dir>/cn.dravnel/artifact-application-icons. Without a cache directory it falls back to
// the per-user runtime directory, never to the shared temporary directory.
std::filesystem::path icon_cache_dir(std::string_view identifier,
                                     const paths::Environment& env = paths::Environment::process());

// The shell's extensions in registration order, with what the application passes to each.
struct ExtensionRegistration {
  std::string name;
  Json settings;  // null: the extension's defaults
};
// Builds configured with DRAVNEL_TEST_HOOKS take the self-update settings ({endpoints, pubkey})
// from DRAVNEL_UPDATER_SETTINGS when it is set, for the same reason as the hot-swap settings above.
inline constexpr std::string_view kUpdaterSettingsVariable = "DRAVNEL_UPDATER_SETTINGS";
Result<std::vector<ExtensionRegistration>> extension_registrations(
    const config::AppContext& context, const hotswap::HotswapExtension& hotswap,
    const paths::Environment& env = paths::Environment::process());

// Points the process log at <log dir>/dravnel.log (Info and above). Without a usable log
// directory the lines keep going to standard error.
void install_file_log(const paths::Environment& env = paths::Environment::process());

}  // namespace dravnel::app
