#pragma once
// "plugin:log|log" {level, message}: the page's console lines join the application's log under
// their own target.
#include <cstdint>
#include <string_view>

#include "app/shell/bridge_router.h"

namespace dravnel::app::shell {

inline constexpr std::string_view kWebViewLogTarget = "dravnel::webview";

// The level of "plugin:log|log": 1 Trace, 2 Debug, 3 Info, 4 Warn, 5 Error; others Info.
int log_level_from_page(std::int64_t level);

void register_log_extension(BridgeRouter& router);

}  // namespace dravnel::app::shell
