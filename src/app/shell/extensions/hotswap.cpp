/*
 * Registers one route for each name in kCommandNames and runs the command behind it on the task
 * pool, turning its outcome into a bridge answer. The arguments of hotswap_configure are checked
 * on the calling thread first, so a bad one is refused without starting a task. The routes share
 * one state through a shared_ptr, which a running task holds as well.
 */
#include "app/shell/extensions/hotswap.h"

#include <exception>

#include <fmt/format.h>

#include "app/shell/extensions/handler.h"
#include "hotswap/commands.h"
#include "runtime/thread_pool.h"

namespace dravnel::app::shell {

Status check_configure_args(const BridgeRequest& request) {
  for (std::string_view key : {"channel", "endpoint"}) {
    const Json* value = find_arg(request, key);
    if (value && !value->is_null() && !value->is_string())
      return fail(invalid_args_text(request, key, "expected a string"));
  }
  if (const Json* headers = find_arg(request, "headers"); headers && !headers->is_null()) {
    if (!headers->is_object()) return fail(invalid_args_text(request, "headers", "expected a map"));
    // A header X-A with the value 5 fails with a text that ends in "for X-A"; with null it passes.
    for (const auto& [name, value] : headers->items())
      if (!value.is_null() && !value.is_string())
        return fail(invalid_args_text(request, "headers", "expected a string or null for " + name));
  }
  return ok();
}

void register_hotswap_extension(BridgeRouter& router, std::shared_ptr<hotswap::HotswapState> state) {
  // Without a state no route is added at all.
  if (!state) return;
  for (std::string_view name : hotswap::kCommandNames) {
    router.add(fmt::format("{}hotswap|{}", kPluginPrefix, name),
               [state, name](const BridgeRequest& request, BridgeAnswer answer) {
                 if (name == "hotswap_configure") {
                   if (auto checked = check_configure_args(request); !checked) {
                     answer(fail(checked.error()));
                     return;
                   }
                 }
                 runtime::task_pool().spawn([state, name, request, answer = std::move(answer)] {
                   try {
                     // The result has two layers: an empty optional means the name was not found,
                     // a filled one holds either the command's value or its error.
                     auto result = hotswap::run_hotswap_command(*state, name, request.args);
                     if (!result) {
                       answer(fail(command_not_found_text(request.cmd)));
                     } else if (*result) {
                       answer(BridgeValue::of(**result));
                     } else {
                       answer(fail(result->error().message()));
                     }
                   } catch (const std::exception& e) {
                     // An exception becomes an error answer, so the page is not left waiting for
                     // one.
                     answer(fail(std::string("internal state error: ") + e.what()));
                   }
                 });
               });
  }
}

}  // namespace dravnel::app::shell
