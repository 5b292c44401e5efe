#pragma once
// The single window's life: its first geometry, the show operations, close-hides, and the exit
// path that stops the agent without ever hanging the process.
#include <chrono>
#include <functional>
#include <string>

#include "platform/window_host.h"
#include "utils/result.h"

namespace dravnel::app::shell {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Dravnel";
inline constexpr std::string_view kEntryPage = "index.html";

struct WindowGeometry {
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = false;
  bool operator==(const WindowGeometry&) const = default;
};

inline constexpr WindowGeometry kSignedInGeometry{1200, 720, 760, 540, true};
inline constexpr WindowGeometry kSignInGeometry{640, 680, 640, 680, false};

// The first geometry from the stored-sign-in check: the large resizable window when a record is
// stored, the small fixed one when none is or the check failed (the failure is logged).
WindowGeometry initial_geometry(const Result<bool>& has_stored_token);

// "[setup] initial window geometry has_stored_token=… size=WxH min_size=WxH resizable=…"
std::string geometry_log_line(bool has_stored_token, const WindowGeometry& geometry);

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
