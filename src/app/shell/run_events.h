#pragma once
// The single window's life: the show operations, close-hides, and the exit path that stops the
// agent without ever hanging the process. Its first geometry is the setup step's
// (app/setup/window_geometry.h).
#include <chrono>
#include <functional>
#include <string_view>

#include "platform/window_host.h"
#include "utils/result.h"

namespace dravnel::app::shell {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Dravnel";
inline constexpr std::string_view kEntryPage = "index.html";

// A close request is refused and the window hidden instead. Answers whether to stop the close
// (always true).
bool handle_close_request(platform::WindowHost& window);

// Runs `shutdown` (the agent's orderly close) on a helper thread and waits at most `wait` for
// it; when it is still running then, `kill` stops the agent child directly. Either way it returns
// within about `wait`: a hung agent request must not keep the process alive. True when the
// orderly close finished in time.
bool shutdown_agent_bounded(const std::function<void()>& shutdown, const std::function<void()>& kill,
                            std::chrono::milliseconds wait);

}  // namespace dravnel::app::shell
