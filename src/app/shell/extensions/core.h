#pragma once
// The shell extensions the page uses that need no window (event, app, log, opener, fs, http and
// process), registered together on the router under their "plugin:<ext>|<cmd>" keys. The window,
// dialog and global-shortcut extensions come with the main window (the *_gtk files here).
#include <functional>
#include <memory>
#include <string>

#include "app/shell/bridge_router.h"
#include "app/shell/extensions/scopes.h"
#include "platform/event_sink.h"
#include "platform/opener.h"

namespace dravnel::app::shell {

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
  // Whether the page may put events on the back end's road (plugin:event|emit, emit_to): only
  // under --automation, where the end-to-end tests drive them; otherwise page script could
  // forge the back end's events.
  bool page_may_emit = false;
};

void register_core_extensions(BridgeRouter& router, ExtensionDeps deps);

}  // namespace dravnel::app::shell
