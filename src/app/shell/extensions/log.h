#pragma once
// "plugin:log|log" {level, message}: the page's console lines join the application's log under
// their own target.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/shell/bridge_router.h"

namespace dravnel::app::shell {

inline constexpr std::string_view kWebViewLogTarget = "dravnel::webview";

// The level of "plugin:log|log": 1 Trace, 2 Debug, 3 Info, 4 Warn, 5 Error; others Info.
int log_level_from_page(std::int64_t level);

// A page line longer than this keeps its head (cut at a character boundary) and ends with the cut
// mark " [… <n> bytes cut]": the page cannot fill the disk through its console.
inline constexpr std::size_t kPageLineLimit = 16 * 1024;
std::string cap_page_line(std::string_view message, std::size_t limit = kPageLineLimit);

void register_log_extension(BridgeRouter& router);

}  // namespace dravnel::app::shell
