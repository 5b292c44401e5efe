#pragma once
// "plugin:global-shortcut|*": register {shortcut} / {shortcuts: [...]}, unregister and
// is_registered, with X11 key grabs. A press emits "global-shortcut://pressed" {shortcut, state:
// "Pressed"}. Where the session offers no way to grab keys, registration fails with a clear text
// and a log line. Runs on the main thread.
#include <memory>
#include <string_view>

#include "app/shell/bridge_router.h"
#include "app/shell/extensions/handler.h"
#include "platform/event_sink.h"

namespace dravnel::app::shell {

inline constexpr std::string_view kShortcutPressedEvent = "global-shortcut://pressed";

void register_global_shortcut_extension(BridgeRouter& router,
                                        std::shared_ptr<platform::EventSink> events,
                                        MainPoster post);

}  // namespace dravnel::app::shell
