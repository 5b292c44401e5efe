#pragma once
// Hot swap's start-up hook. It reads the "hotswap" settings, decides which stored bundle (if any)
// is served, and gives the context back with its asset provider wrapped by HotswapAssets,
// together with the "hotswap" extension whose set-up creates the shared state for the commands.
//
// Only a configuration problem (settings missing or invalid, no endpoint, an insecure endpoint)
// fails; every problem with stored bundles (an unreadable or damaged pointer or metadata, a
// storage failure) is logged and the built-in files are served. No network is used here.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config/app_context.h"
#include "hotswap/error.h"
#include "hotswap/state.h"
#include "platform/event_sink.h"
#include "utils/result.h"

namespace dravnel::hotswap {

struct HotswapExtension {
  std::string name{config::kHotswapExtension};
  // Creates the shared state from the start-up values; called once when the shell sets up its
  // extensions. Null for a context that never went through hotswap_init.
  std::function<std::shared_ptr<HotswapState>(std::shared_ptr<platform::EventSink>)> setup;
};

// What tests and test builds may put in place of the defaults.
struct InitOptions {
  std::optional<std::string> settings_json;  // instead of the configuration's "hotswap" object
  std::optional<std::filesystem::path> base_dir;
  std::optional<std::string> binary_version;  // instead of the configuration's version
  HotswapTimings timings;
};

HsResult<std::pair<config::AppContext, HotswapExtension>> hotswap_init_with(config::AppContext context,
                                                                            const InitOptions& options);

// The start-up form: a failure is the error's diagnostic text.
Result<std::pair<config::AppContext, HotswapExtension>> hotswap_init(config::AppContext context,
                                                                     const InitOptions& options = {});

}  // namespace dravnel::hotswap
