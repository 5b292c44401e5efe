#pragma once
// "plugin:dialog|open" (GtkFileChooserNative) and "plugin:global-shortcut|*" (X11 key grabs;
// where the session offers no way to grab keys, registration fails with a clear text and a log
// line). Both run on the main thread.
#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "app/shell/bridge_router.h"
#include "platform/event_sink.h"

namespace dravnel::app::shell {

inline constexpr std::string_view kShortcutPressedEvent = "global-shortcut://pressed";

class DesktopExtensions {
 public:
  using Poster = void (*)(std::function<void()>);
  DesktopExtensions(GtkWindow* window, std::shared_ptr<platform::EventSink> events, Poster run_on_main);
  ~DesktopExtensions();
  void register_commands(BridgeRouter& router);

 private:
  struct State;
  std::shared_ptr<State> state_;
  Poster run_on_main_;
};

}  // namespace dravnel::app::shell
