#pragma once
// The shell-extension commands the page uses that need no window: event, app, log, opener, fs,
// http and process. Each is registered on the router under its "plugin:<ext>|<cmd>" key; the
// capability tables have already admitted the call when a handler runs. Work that may block
// (files, network, the desktop's opener) runs on the worker pools, never on the main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/bridge_router.h"
#include "config/app_context.h"
#include "platform/event_sink.h"
#include "platform/opener.h"
#include "utils/result.h"

namespace dravnel::app::shell {

// Scope checks of the capability tables: the path to use, or the refusal text.
struct ScopeChecks {
  // "forbidden path: <path>" (per fs command key)
  std::function<Result<std::filesystem::path>(std::string_view key, std::string_view path)> fs_path;
  // "Not allowed to open path <path>"
  std::function<Result<std::filesystem::path>(std::string_view path)> open_path;
  std::function<Status(std::string_view url)> open_url;  // "Not allowed to open url <url>"
  std::function<Status(std::string_view url)> http_url;  // "url not allowed on the configured scope: <url>"
};

// The checks and the access decision backed by the context's capability tables. Without tables
// everything is refused.
ScopeChecks make_scope_checks(const config::AppContext& context);
AccessCheck make_access_check(const config::AppContext& context);

struct ExtensionDeps {
  std::shared_ptr<platform::EventSink> events;
  std::shared_ptr<platform::Opener> opener;
  ScopeChecks scopes;
  std::string app_name;
  std::string app_version;
  std::string app_identifier;
  // Ends the application through the normal exit path with `code`; restart starts a new process
  // once this one has ended.
  std::function<void(int code)> exit_app;
  std::function<void()> restart_app;
};

inline constexpr std::string_view kWebViewLogTarget = "dravnel::webview";

void register_core_extensions(BridgeRouter& router, ExtensionDeps deps);

// The level of "plugin:log|log": 1 Trace, 2 Debug, 3 Info, 4 Warn, 5 Error; others Info.
int log_level_from_page(std::int64_t level);

}  // namespace dravnel::app::shell
