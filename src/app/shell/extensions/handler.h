#pragma once
// What the shell extensions' handlers share: reading the request's arguments with the texts the
// page knows, and where a handler runs (at once, on the blocking pool, or on the main thread).
// Each extension registers its named handlers through these.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/bridge_router.h"
#include "utils/result.h"

namespace dravnel::app::shell {

// A handler whose result is its answer.
using ResultHandler = std::function<BridgeResult(const BridgeRequest&)>;
// Posts work to the GTK main thread (run_on_main in the application).
using MainPoster = void (*)(std::function<void()>);

// Runs on the calling thread.
ExtensionHandler immediate(ResultHandler fn);
// Runs on the blocking pool: files, network and the desktop's opener never block the caller.
ExtensionHandler blocking(ResultHandler fn);
// Runs on the main thread and answers with its result.
ExtensionHandler on_main(MainPoster post, ResultHandler fn);
// Runs on the main thread and answers when it is done (a dialog answers once it is closed).
ExtensionHandler on_main_answering(MainPoster post, ExtensionHandler fn);

// "command <cmd> missing required key <key>"
std::string missing_key_text(const BridgeRequest& request, std::string_view key);
// "invalid args `<key>` for command `<cmd>`: <problem>"
std::string invalid_args_text(const BridgeRequest& request, std::string_view key,
                              std::string_view problem);

// The argument named `key`, or nullptr when the arguments are no object or lack it.
const Json* find_arg(const BridgeRequest& request, std::string_view key);

// A required string: missing_key_text when absent, "expected a string" when of another type.
Result<std::string> string_arg(const BridgeRequest& request, std::string_view key);
// A string when there is one.
std::optional<std::string> optional_string(const BridgeRequest& request, std::string_view key);
// True only for a boolean true.
bool flag_arg(const BridgeRequest& request, std::string_view key);
// A required boolean: "expected a boolean" when absent or of another type.
Result<bool> bool_arg(const BridgeRequest& request, std::string_view key);
// An integer when there is one.
std::optional<std::int64_t> optional_integer(const BridgeRequest& request, std::string_view key);
// A non-negative integer (a resource id such as "rid") when there is one. Every id reader takes
// the same rule as the agent link's: -0 is 0.
std::optional<std::uint64_t> optional_id(const BridgeRequest& request, std::string_view key);

}  // namespace dravnel::app::shell
