/*
 * Reads a page message into a request and routes it by name. A name with the plugin prefix must
 * pass the access check before its handler is looked up; other names go to the dispatcher. Each
 * refusal is sent through the same answer callback as a result. Handlers are kept in a map without
 * a lock, so they must be registered before another thread can route.
 */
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

bool nested_deeper_than(std::string_view json, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      // Skips the escaped character, so the quote in \" does not end the string and brackets after
      // it stay uncounted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With limit 1, "[[1]]" reaches depth 2 at the second bracket and stops there.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth > 0 test keeps a stray closing bracket from wrapping the unsigned counter;
      // malformed text is left for the parser to reject.
      --depth;
    }
  }
  return false;
}

Result<BridgeRequest> read_bridge_request(std::string_view json) {
  // The message itself is one level around the arguments.
  if (nested_deeper_than(json, kBridgeArgsDepthLimit + 1)) return fail(std::string(kArgsTooDeepText));
  // Arguments nested 128 deep make 129 levels with the message object and pass; one more level is
  // refused.
  auto message = parse_json(json, kBridgeArgsDepthLimit + 1);
  if (!message || !message->is_object()) return fail(std::string(kCommandNameNotString));
  auto cmd = message->find("cmd");
  if (cmd == message->end() || !cmd->is_string()) return fail(std::string(kCommandNameNotString));
  BridgeRequest request;
  request.cmd = cmd->get<std::string>();
  if (auto args = message->find("args"); args != message->end()) request.args = std::move(*args);
  return request;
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
      // Without an access check, extension commands are all refused, never let through.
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
  // The name is copied, not moved, because the not-found answer below still needs it.
  commands::CommandRequest command{request.cmd, std::move(request.args), request.window_label};
  // Shared because the callback is handed to dispatch, yet must still be callable here when no
  // command has the name. dispatch does not call it in that case, so the page gets one answer, not
  // two.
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
