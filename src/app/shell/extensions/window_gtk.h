#pragma once
// "plugin:window|*" on the GTK window, and the window events the page follows: "window://resized"
// {width, height}, "window://focus" / "window://blur" and "window://scale-change" {scaleFactor}.
// Dropped files are told by file_drop_gtk.h. Commands run on the main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "app/shell/bridge_router.h"
#include "app/shell/extensions/handler.h"
#include "platform/event_sink.h"

namespace dravnel::app::shell {

inline constexpr std::string_view kResizedEvent = "window://resized";
inline constexpr std::string_view kFocusEvent = "window://focus";
inline constexpr std::string_view kBlurEvent = "window://blur";
inline constexpr std::string_view kScaleChangeEvent = "window://scale-change";

// Size rules of the window. A window that may not be resized takes its size from its content's
// size request (GTK ignores the default size of such a window); a resizable one is resized.
void set_window_size(GtkWindow* window, GtkWidget* content, int width, int height);
void set_window_resizable(GtkWindow* window, GtkWidget* content, bool resizable);
void set_window_min_size(GtkWindow* window, int width, int height);

// The main window as its commands see it: its widgets, and the state its signals keep (which
// also become the page's window events).
class WindowExtension {
 public:
  WindowExtension(GtkWindow* window, GtkWidget* content, WebKitWebView* view,
                  std::shared_ptr<platform::EventSink> events);

  GtkWindow* window() const { return window_; }
  GtkWidget* content() const { return content_; }
  bool fullscreen() const { return fullscreen_; }
  bool maximized() const { return maximized_; }
  bool minimized() const { return minimized_; }

  void toggle_fullscreen();
  // Moves the window with the web view's last button press (the page's drag regions).
  void start_dragging();

 private:
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self);
  static void on_active_changed(GObject* window, GParamSpec*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);

  GtkWindow* window_;
  GtkWidget* content_;
  WebKitWebView* view_;
  std::shared_ptr<platform::EventSink> events_;
  bool fullscreen_ = false;
  bool maximized_ = false;
  bool minimized_ = false;
  bool focused_ = false;
  int last_scale_ = 0;
  int last_width_ = 0;
  int last_height_ = 0;
  GdkEvent* last_press_ = nullptr;
};

void register_window_extension(BridgeRouter& router, WindowExtension& window, MainPoster post);

}  // namespace dravnel::app::shell
