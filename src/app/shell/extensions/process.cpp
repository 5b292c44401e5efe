/*
 * Passes the page's exit and restart requests to callbacks supplied at registration, and answers
 * null if the callback returns.
 */
#include "app/shell/extensions/process.h"

#include "app/shell/extensions/handler.h"

namespace dravnel::app::shell {
namespace {

BridgeResult exit_process(const std::function<void(int)>& exit_app, const BridgeRequest& r) {
  const int code = int(optional_integer(r, "code").value_or(0));
  // Calling an empty std::function throws, so without a callback the request does nothing and
  // still answers null.
  if (exit_app) exit_app(code);
  return BridgeValue::null();
}

BridgeResult restart_process(const std::function<void()>& restart_app, const BridgeRequest&) {
  if (restart_app) restart_app();
  return BridgeValue::null();
}

}  // namespace

void register_process_extension(BridgeRouter& router, std::function<void(int code)> exit_app,
                                std::function<void()> restart_app) {
  // Binding the callback first leaves a function that takes only the request, as a handler needs.
  router.add("plugin:process|exit", immediate(std::bind_front(exit_process, std::move(exit_app))));
  router.add("plugin:process|restart",
             immediate(std::bind_front(restart_process, std::move(restart_app))));
}

}  // namespace dravnel::app::shell
