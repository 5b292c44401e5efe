#pragma once
// "plugin:clipboard|read_image": the picture on the desktop's clipboard as PNG bytes (the page
// receives an ArrayBuffer), or null when it holds none. For pasted screenshots that the web view
// does not hand to the page's paste event. Runs on the main thread.
#include "app/shell/bridge_router.h"
#include "app/shell/extensions/handler.h"

namespace dravnel::app::shell {

inline constexpr std::string_view kClipboardPngFailed = "Failed to encode the clipboard image: ";

void register_clipboard_extension(BridgeRouter& router, MainPoster post);

}  // namespace dravnel::app::shell
