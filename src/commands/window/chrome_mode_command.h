#pragma once
// set_window_chrome_mode {mode}: hands the title-bar layout to the window's main thread and answers
// null at once; the layout's own failures (an unknown mode among them) are only logged there.
#include <memory>

#include "commands/registry.h"
#include "platform/window_host.h"

namespace dravnel::commands::window {

inline constexpr std::string_view kSetWindowChromeMode = "set_window_chrome_mode";

Status register_window_commands(CommandRegistry& registry,
                                std::shared_ptr<platform::WindowHost> window);

}  // namespace dravnel::commands::window
