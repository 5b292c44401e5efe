/*
 * Wraps plain functions into bridge handlers that differ in the thread they run on, and reads
 * typed arguments out of a request. Each wrapper returns a callable that calls the BridgeAnswer it
 * was given or hands it on. The readers go through find_arg, so arguments that are not a JSON
 * object look the same as a missing key; the required readers turn that into an error text, the
 * optional ones into an empty value.
 */
#include "app/shell/extensions/handler.h"

#include <memory>

#include <fmt/format.h>

#include "runtime/thread_pool.h"

namespace dravnel::app::shell {

ExtensionHandler immediate(ResultHandler fn) {
  return [fn = std::move(fn)](const BridgeRequest& request, BridgeAnswer answer) {
    answer(fn(request));
  };
}

ExtensionHandler blocking(ResultHandler fn) {
  return [fn = std::move(fn)](const BridgeRequest& request, BridgeAnswer answer) {
    // The request is copied and the answer moved into the task, because this call returns before
    // the task need have run and the caller's reference may be gone by then.
    runtime::blocking_pool().spawn(
        [request, answer = std::move(answer), fn] { answer(fn(request)); });
  };
}

ExtensionHandler on_main(MainPoster post, ResultHandler fn) {
  // One shared copy of fn serves every call; the posted closure copies just the pointer.
  auto shared = std::make_shared<ResultHandler>(std::move(fn));
  return [post, shared](const BridgeRequest& request, BridgeAnswer answer) {
    post([shared, request, answer = std::move(answer)] { answer((*shared)(request)); });
  };
}

ExtensionHandler on_main_answering(MainPoster post, ExtensionHandler fn) {
  auto shared = std::make_shared<ExtensionHandler>(std::move(fn));
  return [post, shared](const BridgeRequest& request, BridgeAnswer answer) {
    // The closure is mutable so that it can move the answer into fn, which may keep it and call it
    // after the closure has ended.
    post([shared, request, answer = std::move(answer)]() mutable { (*shared)(request, std::move(answer)); });
  };
}

std::string missing_key_text(const BridgeRequest& request, std::string_view key) {
  return fmt::format("command {} missing required key {}", request.cmd, key);
}

std::string invalid_args_text(const BridgeRequest& request, std::string_view key,
                              std::string_view problem) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, request.cmd, problem);
}

const Json* find_arg(const BridgeRequest& request, std::string_view key) {
  if (!request.args.is_object()) return nullptr;
  auto it = request.args.find(key);
  // The pointer leads into request.args and is valid no longer than the request. A key given as
  // null yields a pointer to a JSON null, so string_arg answers "expected a string" for it.
  return it == request.args.end() ? nullptr : &*it;
}

Result<std::string> string_arg(const BridgeRequest& request, std::string_view key) {
  const Json* value = find_arg(request, key);
  if (!value) return fail(missing_key_text(request, key));
  if (!value->is_string()) return fail(invalid_args_text(request, key, "expected a string"));
  return value->get<std::string>();
}

std::optional<std::string> optional_string(const BridgeRequest& request, std::string_view key) {
  const Json* value = find_arg(request, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool flag_arg(const BridgeRequest& request, std::string_view key) {
  const Json* value = find_arg(request, key);
  return value && value->is_boolean() && value->get<bool>();
}

Result<bool> bool_arg(const BridgeRequest& request, std::string_view key) {
  const Json* value = find_arg(request, key);
  if (!value || !value->is_boolean()) return fail(invalid_args_text(request, key, "expected a boolean"));
  return value->get<bool>();
}

std::optional<std::int64_t> optional_integer(const BridgeRequest& request, std::string_view key) {
  const Json* value = find_arg(request, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  return value->get<std::int64_t>();
}

std::optional<std::uint64_t> optional_id(const BridgeRequest& request, std::string_view key) {
  const Json* value = find_arg(request, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  // Read as unsigned, an id above the signed range keeps its value. Below, a signed 7 gives 7 and
  // a signed -1 gives no id.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const std::int64_t signed_value = value->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

}  // namespace dravnel::app::shell
