#include "app/shell/bridge_router.h"

#include <fmt/format.h>

#include "utils/log.h"

namespace dravnel::app::shell {
namespace {
constexpr std::string_view kLogTarget = "dravnel::app::shell::bridge";
}

std::string not_allowed_text(std::string_view key) {
  return fmt::format("Command {} not allowed by ACL", key);
}

BridgeRouter::BridgeRouter(std::shared_ptr<const Dispatcher> dispatcher, AccessCheck access)
    : dispatcher_(std::move(dispatcher)), access_(std::move(access)) {}

void BridgeRouter::add(std::string key, ExtensionHandler handler) {
  extensions_.insert_or_assign(std::move(key), std::move(handler));
}

bool BridgeRouter::has(std::string_view key) const { return extensions_.contains(key); }

void BridgeRouter::route(BridgeRequest request, BridgeAnswer answer) const {
  if (request.cmd.starts_with(kPluginPrefix)) {
    // The tables decide first, so an unlisted command reads the same whether or not this build
    // has a handler for it.
    if (!access_) {
      answer(fail(not_allowed_text(request.cmd)));
      return;
    }
    if (auto allowed = access_(request.cmd, request.window_label, request.origin_is_local);
        !allowed) {
      log::warn(kLogTarget, "[bridge] refused {}: {}", request.cmd, allowed.error());
      answer(fail(allowed.error()));
      return;
    }
    auto it = extensions_.find(request.cmd);
    if (it == extensions_.end()) {
      answer(fail(command_not_found_text(request.cmd)));
      return;
    }
    it->second(request, std::move(answer));
    return;
  }

  if (!dispatcher_) {
    answer(fail(command_not_found_text(request.cmd)));
    return;
  }
  commands::CommandRequest command{request.cmd, std::move(request.args), request.window_label};
  auto shared_answer = std::make_shared<BridgeAnswer>(std::move(answer));
  const bool handled = dispatcher_->dispatch(
      std::move(command), [shared_answer](commands::CommandResult result) {
        if (result) {
          (*shared_answer)(BridgeValue::of(*result));
        } else {
          (*shared_answer)(fail(std::move(result).error()));
        }
      });
  if (!handled) (*shared_answer)(fail(command_not_found_text(request.cmd)));
}

}  // namespace dravnel::app::shell
