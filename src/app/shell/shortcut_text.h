#pragma once
// Global shortcuts as the page writes them ("Alt+A", "CommandOrControl+Shift+K", "Control+ArrowUp",
// "Alt+=") and as GTK accelerators ("<Alt>a", "<Control><Shift>k", "<Control>Up", "<Alt>equal").
#include <string>
#include <string_view>

#include "utils/result.h"

namespace dravnel::app::shell {

inline constexpr std::string_view kInvalidShortcut = "invalid shortcut: ";
inline constexpr std::string_view kShortcutsUnavailable =
    "Global shortcuts are not available in this desktop session (they need an X11 display)";

// Fails with "invalid shortcut: <text>" for an empty text, an unknown modifier, a missing key or
// two keys.
Result<std::string> shortcut_to_accelerator(std::string_view shortcut);

}  // namespace dravnel::app::shell
