#pragma once
// "plugin:window|*" on the GTK window, and the window events the page follows: "window://resized"
// {width, height}, "window://focus" / "window://blur", "window://scale-change" {scaleFactor} and
// "window://drag-drop" {paths, position}. Commands run on the main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "app/shell/bridge_router.h"
#include "platform/event_sink.h"

namespace dravnel::app::shell {

inline constexpr std::string_view kResizedEvent = "window://resized";
inline constexpr std::string_view kFocusEvent = "window://focus";
inline constexpr std::string_view kBlurEvent = "window://blur";
inline constexpr std::string_view kScaleChangeEvent = "window://scale-change";
inline constexpr std::string_view kDragDropEvent = "window://drag-drop";

// Size rules of the window. A window that may not be resized takes its size from its content's
// size request (GTK ignores the default size of such a window); a resizable one is resized.
void set_window_size(GtkWindow* window, GtkWidget* content, int width, int height);
void set_window_resizable(GtkWindow* window, GtkWidget* content, bool resizable);
void set_window_min_size(GtkWindow* window, int width, int height);

class WindowExtension {
 public:
  using Poster = void (*)(std::function<void()>);
  WindowExtension(GtkWindow* window, GtkWidget* content, WebKitWebView* view,
                  std::shared_ptr<platform::EventSink> events, Poster run_on_main);
  void register_commands(BridgeRouter& router);
  void toggle_fullscreen();

 private:
  void on_main(BridgeRouter& router, std::string_view name,
               std::function<BridgeResult(const BridgeRequest&)> fn);
  BridgeResult start_dragging();

  GtkWindow* window_;
  GtkWidget* content_;
  WebKitWebView* view_;
  std::shared_ptr<platform::EventSink> events_;
  Poster run_on_main_;
  bool fullscreen_ = false;
  bool maximized_ = false;
  bool minimized_ = false;
  bool focused_ = false;
  int last_scale_ = 0;
  int last_width_ = 0;
  int last_height_ = 0;
  GdkEvent* last_press_ = nullptr;
};

}  // namespace dravnel::app::shell
