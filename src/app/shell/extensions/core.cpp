/*
 * Registers the window-independent extensions on one router, handing each the parts of deps it
 * needs. The struct is taken by value, so members are moved out at their last use and copied
 * before that.
 */
#include "app/shell/extensions/core.h"

#include "app/shell/extensions/app.h"
#include "app/shell/extensions/event.h"
#include "app/shell/extensions/fs.h"
#include "app/shell/extensions/http.h"
#include "app/shell/extensions/log.h"
#include "app/shell/extensions/opener.h"
#include "app/shell/extensions/process.h"

namespace dravnel::app::shell {

void register_core_extensions(BridgeRouter& router, ExtensionDeps deps) {
  register_event_extension(router, deps.events, deps.page_may_emit);
  register_app_extension(router, {.name = std::move(deps.app_name),
                                  .version = std::move(deps.app_version),
                                  .identifier = std::move(deps.app_identifier)});
  register_log_extension(router);
  register_opener_extension(router, std::move(deps.opener), deps.scopes);
  // The last use of events: the event extension above took a copy, so this move must stay after
  // it.
  register_fs_extension(router, deps.scopes.fs_path, std::move(deps.events));
  register_http_extension(router, deps.scopes.http_url);
  register_process_extension(router, std::move(deps.exit_app), std::move(deps.restart_app));
}

}  // namespace dravnel::app::shell
