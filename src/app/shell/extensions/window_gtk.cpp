#include "app/shell/window_extension_gtk.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/linux/gtk_callback.h"
#include "utils/log.h"

namespace dravnel::app::shell {
namespace {

using platform::linux_desktop::to_callback;

constexpr std::string_view kLogTarget = "dravnel::app::shell::window";

Result<bool> bool_arg(const BridgeRequest& r, std::string_view key) {
  if (!r.args.is_object() || !r.args.contains(key) || !r.args[std::string(key)].is_boolean())
    return fail("invalid args `" + std::string(key) + "` for command `" + r.cmd +
                "`: expected a boolean");
  return r.args[std::string(key)].get<bool>();
}

Result<double> number_arg(const BridgeRequest& r, std::string_view key) {
  if (!r.args.is_object() || !r.args.contains(key) || !r.args[std::string(key)].is_number())
    return fail("invalid args `" + std::string(key) + "` for command `" + r.cmd +
                "`: expected a number");
  const double v = r.args[std::string(key)].get<double>();
  if (!std::isfinite(v) || v < 0 || v > 100000)
    return fail("invalid args `" + std::string(key) + "` for command `" + r.cmd +
                "`: out of range");
  return v;
}

OrderedJson size_json(int w, int h) {
  OrderedJson j;
  j["width"] = w;
  j["height"] = h;
  return j;
}

OrderedJson monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geo;
  gdk_monitor_get_geometry(monitor, &geo);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  OrderedJson j;
  const char* model = gdk_monitor_get_model(monitor);
  j["name"] = model ? OrderedJson(model) : OrderedJson(nullptr);
  OrderedJson pos;
  pos["x"] = geo.x * scale;
  pos["y"] = geo.y * scale;
  j["position"] = pos;
  j["size"] = size_json(geo.width * scale, geo.height * scale);
  j["scaleFactor"] = scale;
  return j;
}

}  // namespace

namespace {

// The size last asked for and not yet reached. The desktop answers a resize later, so until it
// has, the window's own size is the old one: making the window fixed in that time must keep the
// asked size, not the one it is leaving.
constexpr const char* kRequestedSizeKey = "dravnel-requested-size";
struct RequestedSize {
  int width;
  int height;
};

void remember_requested_size(GtkWindow* window, int width, int height) {
  g_object_set_data_full(G_OBJECT(window), kRequestedSizeKey, new RequestedSize{width, height},
                         [](gpointer p) { delete static_cast<RequestedSize*>(p); });
}

void current_or_requested_size(GtkWindow* window, int* width, int* height) {
  if (auto* asked = static_cast<RequestedSize*>(g_object_get_data(G_OBJECT(window), kRequestedSizeKey))) {
    *width = asked->width;
    *height = asked->height;
    return;
  }
  gtk_window_get_size(window, width, height);
}

void forget_requested_size_once_reached(GtkWindow* window, int width, int height) {
  auto* asked = static_cast<RequestedSize*>(g_object_get_data(G_OBJECT(window), kRequestedSizeKey));
  if (asked && asked->width == width && asked->height == height)
    g_object_set_data(G_OBJECT(window), kRequestedSizeKey, nullptr);
}

// Moves the window to the middle of the work area of its monitor (a window placement rule only
// applies when the window is next mapped, so an open window is moved directly). The size counted
// is the one asked for when the desktop has not answered a resize yet.
void center_window(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = native ? gdk_display_get_monitor_at_window(display, native)
                               : gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  current_or_requested_size(window, &width, &height);
  if (native) {
    // Count the frame the window is drawn with, as the desktop places the whole of it.
    GdkRectangle frame;
    gdk_window_get_frame_extents(native, &frame);
    int inner_w = 0, inner_h = 0;
    gtk_window_get_size(window, &inner_w, &inner_h);
    width += std::max(0, frame.width - inner_w);
    height += std::max(0, frame.height - inner_h);
  }
  gtk_window_move(window, area.x + std::max(0, (area.width - width) / 2),
                  area.y + std::max(0, (area.height - height) / 2));
}

}  // namespace

void set_window_size(GtkWindow* window, GtkWidget* content, int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  remember_requested_size(window, width, height);
  gtk_window_set_default_size(window, width, height);
  if (gtk_window_get_resizable(window)) {
    gtk_window_resize(window, width, height);
  } else {
    gtk_widget_set_size_request(content, width, height);
    gtk_window_resize(window, 1, 1);  // shrink to the request
  }
}

void set_window_resizable(GtkWindow* window, GtkWidget* content, bool resizable) {
  if (bool(gtk_window_get_resizable(window)) == resizable) return;
  int width = 0, height = 0;
  current_or_requested_size(window, &width, &height);
  if (resizable) {
    gtk_widget_set_size_request(content, -1, -1);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_resize(window, width, height);
  } else {
    gtk_widget_set_size_request(content, width, height);
    gtk_window_set_resizable(window, FALSE);
  }
}

void set_window_min_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = std::max(0, width);
  hints.min_height = std::max(0, height);
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

WindowExtension::WindowExtension(GtkWindow* window, GtkWidget* content, WebKitWebView* view,
                                 std::shared_ptr<platform::EventSink> events, Poster run_on_main)
    : window_(window), content_(content), view_(view), events_(std::move(events)), run_on_main_(run_on_main) {
  g_signal_connect(window_, "window-state-event",
                   to_callback(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
                     auto* me = static_cast<WindowExtension*>(self);
                     me->fullscreen_ = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
                     me->maximized_ = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
                     me->minimized_ = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "configure-event",
                   to_callback(+[](GtkWidget* w, GdkEventConfigure*, gpointer self) -> gboolean {
                     auto* me = static_cast<WindowExtension*>(self);
                     int width = 0, height = 0;
                     gtk_window_get_size(GTK_WINDOW(w), &width, &height);
                     forget_requested_size_once_reached(GTK_WINDOW(w), width, height);
                     const int scale = gtk_widget_get_scale_factor(w);
                     if (width != me->last_width_ || height != me->last_height_) {
                       me->last_width_ = width;
                       me->last_height_ = height;
                       me->events_->emit(kResizedEvent, size_json(width * scale, height * scale));
                     }
                     if (scale != me->last_scale_) {
                       if (me->last_scale_ != 0) {
                         OrderedJson p;
                         p["scaleFactor"] = scale;
                         me->events_->emit(kScaleChangeEvent, p);
                       }
                       me->last_scale_ = scale;
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "notify::is-active",
                   to_callback(+[](GObject* w, GParamSpec*, gpointer self) {
                     auto* me = static_cast<WindowExtension*>(self);
                     const bool active = gtk_window_is_active(GTK_WINDOW(w));
                     if (active == me->focused_) return;
                     me->focused_ = active;
                     me->events_->emit(active ? kFocusEvent : kBlurEvent, OrderedJson(nullptr));
                   }),
                   this);
  // The web view's last button press, for moving the window from the page's drag regions.
  g_signal_connect(view_, "button-press-event",
                   to_callback(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                     auto* me = static_cast<WindowExtension*>(self);
                     if (me->last_press_) gdk_event_free(me->last_press_);
                     me->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "drag-data-received",
                   to_callback(+[](GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data,
                                  guint, guint, gpointer self) {
                     auto* me = static_cast<WindowExtension*>(self);
                     gchar** uris = gtk_selection_data_get_uris(data);
                     if (!uris) return;
                     OrderedJson paths = OrderedJson::array();
                     for (gchar** u = uris; *u; ++u) {
                       if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                         paths.push_back(path);
                         g_free(path);
                       }
                     }
                     g_strfreev(uris);
                     if (paths.empty()) return;
                     OrderedJson payload;
                     payload["paths"] = paths;
                     OrderedJson position;
                     position["x"] = x;
                     position["y"] = y;
                     payload["position"] = position;
                     me->events_->emit(kDragDropEvent, payload);
                   }),
                   this);
}

void WindowExtension::toggle_fullscreen() {
  if (fullscreen_) gtk_window_unfullscreen(window_);
  else gtk_window_fullscreen(window_);
}

void WindowExtension::on_main(BridgeRouter& router, std::string_view name,
                              std::function<BridgeResult(const BridgeRequest&)> fn) {
  auto shared = std::make_shared<std::function<BridgeResult(const BridgeRequest&)>>(std::move(fn));
  auto poster = run_on_main_;
  router.add("plugin:window|" + std::string(name), [shared, poster](const BridgeRequest& request,
                                                                     BridgeAnswer answer) {
    poster([shared, request, answer = std::move(answer)] { answer((*shared)(request)); });
  });
}

BridgeResult WindowExtension::start_dragging() {
  if (!last_press_) return BridgeValue::null();
  GdkEventButton* e = reinterpret_cast<GdkEventButton*>(last_press_);
  gtk_window_begin_move_drag(window_, int(e->button), int(e->x_root), int(e->y_root), e->time);
  return BridgeValue::null();
}

void WindowExtension::register_commands(BridgeRouter& router) {
  auto flag = [this, &router](std::string_view name, std::function<bool()> read) {
    on_main(router, name, [read](const BridgeRequest&) -> BridgeResult {
      return BridgeValue::of(OrderedJson(read()));
    });
  };
  auto done = [](auto&& op) {
    return [op](const BridgeRequest& r) -> BridgeResult {
      op(r);
      return BridgeValue::null();
    };
  };
  GtkWindow* w = window_;

  flag("is_fullscreen", [this] { return fullscreen_; });
  flag("is_maximized", [this] { return maximized_; });
  flag("is_minimized", [this] { return minimized_; });
  flag("is_visible", [w] { return bool(gtk_widget_get_visible(GTK_WIDGET(w))); });
  flag("is_focused", [w] { return bool(gtk_window_is_active(w)); });
  flag("is_resizable", [w] { return bool(gtk_window_get_resizable(w)); });
  flag("is_maximizable", [w] { return bool(gtk_window_get_resizable(w)); });
  flag("is_decorated", [] { return true; });
  flag("is_minimizable", [] { return true; });
  flag("is_closable", [] { return true; });
  flag("is_enabled", [w] { return bool(gtk_widget_get_sensitive(GTK_WIDGET(w))); });
  flag("is_always_on_top", [] { return false; });

  on_main(router, "scale_factor", [w](const BridgeRequest&) -> BridgeResult {
    return BridgeValue::of(OrderedJson(gtk_widget_get_scale_factor(GTK_WIDGET(w))));
  });
  auto size_of = [w](bool outer) {
    int width = 0, height = 0;
    if (outer && gtk_widget_get_window(GTK_WIDGET(w))) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(w)), &frame);
      width = frame.width;
      height = frame.height;
    } else {
      gtk_window_get_size(w, &width, &height);
    }
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return BridgeValue::of(size_json(width * scale, height * scale));
  };
  on_main(router, "inner_size", [size_of](const BridgeRequest&) -> BridgeResult { return size_of(false); });
  on_main(router, "outer_size", [size_of](const BridgeRequest&) -> BridgeResult { return size_of(true); });
  auto position_of = [w](const BridgeRequest&) -> BridgeResult {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    OrderedJson j;
    j["x"] = x * scale;
    j["y"] = y * scale;
    return BridgeValue::of(j);
  };
  on_main(router, "inner_position", position_of);
  on_main(router, "outer_position", position_of);
  on_main(router, "title", [w](const BridgeRequest&) -> BridgeResult {
    const char* t = gtk_window_get_title(w);
    return BridgeValue::of(OrderedJson(t ? t : ""));
  });
  on_main(router, "theme", [w](const BridgeRequest&) -> BridgeResult {
    gboolean dark = FALSE;
    g_object_get(gtk_widget_get_settings(GTK_WIDGET(w)), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return BridgeValue::of(OrderedJson(dark ? "dark" : "light"));
  });
  on_main(router, "get_all_windows", [](const BridgeRequest&) -> BridgeResult {
    return BridgeValue::of(OrderedJson::array({"main"}));
  });
  on_main(router, "current_monitor", [w](const BridgeRequest&) -> BridgeResult {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    return BridgeValue::of(monitor_json(gw ? gdk_display_get_monitor_at_window(display, gw)
                                           : gdk_display_get_primary_monitor(display)));
  });
  on_main(router, "primary_monitor", [w](const BridgeRequest&) -> BridgeResult {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    return BridgeValue::of(monitor_json(m));
  });
  on_main(router, "available_monitors", [w](const BridgeRequest&) -> BridgeResult {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    OrderedJson list = OrderedJson::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return BridgeValue::of(list);
  });
  on_main(router, "monitor_from_point", [w](const BridgeRequest& r) -> BridgeResult {
    const double x = TRY(number_arg(r, "x"));
    const double y = TRY(number_arg(r, "y"));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    return BridgeValue::of(monitor_json(gdk_display_get_monitor_at_point(display, int(x), int(y))));
  });
  on_main(router, "cursor_position", [w](const BridgeRequest&) -> BridgeResult {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    int x = 0, y = 0;
    if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    OrderedJson j;
    j["x"] = x;
    j["y"] = y;
    return BridgeValue::of(j);
  });

  GtkWidget* content = content_;
  on_main(router, "set_size", [w, content](const BridgeRequest& r) -> BridgeResult {
    const double width = TRY(number_arg(r, "width"));
    const double height = TRY(number_arg(r, "height"));
    set_window_size(w, content, int(width), int(height));
    return BridgeValue::null();
  });
  on_main(router, "set_min_size", [w](const BridgeRequest& r) -> BridgeResult {
    int width = 0, height = 0;
    if (r.args.is_object() && r.args.contains("width") && !r.args["width"].is_null()) {
      width = int(TRY(number_arg(r, "width")));
      height = int(TRY(number_arg(r, "height")));
    }
    set_window_min_size(w, width, height);
    return BridgeValue::null();
  });
  on_main(router, "set_resizable", [w, content](const BridgeRequest& r) -> BridgeResult {
    set_window_resizable(w, content, TRY(bool_arg(r, "value")));
    return BridgeValue::null();
  });
  on_main(router, "set_fullscreen", [w](const BridgeRequest& r) -> BridgeResult {
    if (TRY(bool_arg(r, "value"))) gtk_window_fullscreen(w);
    else gtk_window_unfullscreen(w);
    return BridgeValue::null();
  });
  on_main(router, "center", done([w](const BridgeRequest&) { center_window(w); }));
  on_main(router, "show", done([w](const BridgeRequest&) { gtk_widget_show(GTK_WIDGET(w)); }));
  on_main(router, "unminimize", done([w](const BridgeRequest&) { gtk_window_deiconify(w); }));
  on_main(router, "unmaximize", done([w](const BridgeRequest&) { gtk_window_unmaximize(w); }));
  on_main(router, "set_focus", done([w](const BridgeRequest&) {
            gtk_window_present_with_time(w, GDK_CURRENT_TIME);
          }));
  on_main(router, "internal_toggle_maximize", [this, w](const BridgeRequest&) -> BridgeResult {
    if (!gtk_window_get_resizable(w)) return BridgeValue::null();
    if (maximized_) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
    return BridgeValue::null();
  });
  on_main(router, "start_dragging", [this](const BridgeRequest&) { return start_dragging(); });
  (void)kLogTarget;
}

}  // namespace dravnel::app::shell
