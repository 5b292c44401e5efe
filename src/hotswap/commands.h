#pragma once
// The nine commands of the "hotswap" extension, called by the page as "plugin:hotswap|<name>".
// A success is the JSON result; a failure the HotswapError's message text.
#include <array>
#include <optional>
#include <string_view>

#include "hotswap/error.h"
#include "hotswap/state.h"
#include "utils/json.h"

namespace dravnel::hotswap {

inline constexpr std::array<std::string_view, 9> kCommandNames = {
    "hotswap_check",     "hotswap_download",   "hotswap_apply",
    "hotswap_activate",  "hotswap_rollback",   "hotswap_configure",
    "hotswap_get_config", "hotswap_current_version", "hotswap_notify_ready"};

bool is_hotswap_command(std::string_view name);

// Runs the named command; nullopt when the name is none of the nine (exact match).
std::optional<HsResult<OrderedJson>> run_hotswap_command(HotswapState& state, std::string_view name,
                                                         const Json& args);

// The command bodies, for tests and the handler.
HsResult<OrderedJson> hotswap_check(HotswapState& state);
HsResult<std::string> hotswap_download(HotswapState& state);
HsResult<std::string> hotswap_apply(HotswapState& state);
HsResult<std::string> hotswap_activate(HotswapState& state);
HsStatus hotswap_configure(HotswapState& state, const Json& args);
HsResult<OrderedJson> hotswap_get_config(HotswapState& state);
HsResult<OrderedJson> hotswap_current_version(HotswapState& state);

}  // namespace dravnel::hotswap
