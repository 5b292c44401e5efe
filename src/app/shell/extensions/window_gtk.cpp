/*
 * Answers the page's window commands with GTK calls on one window and turns GTK signals into page
 * events. Registration puts each row of the command table on the router; a handler reads its
 * arguments, calls GTK or a size helper, and returns JSON. In the other direction, signal handlers
 * keep the state flags that some commands read, and emit resize, scale and focus events when a
 * value changed. As the desktop answers a resize later, the size helpers share a record attached
 * to the window: set_window_size writes it, fixing or centering the window reads it, and
 * on_configure clears it.
 */
#include "app/shell/extensions/window_gtk.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/linux/gtk_callback.h"

namespace dravnel::app::shell {
namespace {

using platform::linux_desktop::to_callback;

// A size or a position: a finite number from 0 to 100000.
Result<double> number_arg(const BridgeRequest& r, std::string_view key) {
  const Json* value = find_arg(r, key);
  if (!value || !value->is_number()) return fail(invalid_args_text(r, key, "expected a number"));
  const double v = value->get<double>();
  // NaN is false in both comparisons, so isfinite has to catch it. The upper bound keeps the
  // callers' casts to int in range; they cut the fraction, so 799.9 becomes 799.
  if (!std::isfinite(v) || v < 0 || v > 100000) return fail(invalid_args_text(r, key, "out of range"));
  return v;
}

OrderedJson size_json(int w, int h) {
  OrderedJson j;
  j["width"] = w;
  j["height"] = h;
  return j;
}

// GDK gives the geometry in logical pixels, so position and size are multiplied by this monitor's
// own scale: 1920 by 1080 at scale 2 goes out as 3840 by 2160. No monitor gives JSON null, so
// callers can pass a failed lookup straight in.
OrderedJson monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geo;
  gdk_monitor_get_geometry(monitor, &geo);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  OrderedJson j;
  // GDK may know no model name, and a JSON string cannot be built from a null pointer.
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

// The window owns the record: GObject runs the deleter when a later request replaces it, when it
// is cleared, or when the window is finalized.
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

// Both sides must match. With 1000 by 700 asked for, a step at 1000 by 650 keeps the record and
// the exact size drops it. Setting the key to null also runs the deleter.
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
  // An unrealized window has no GdkWindow to look a monitor up with, so the primary monitor is
  // taken, then the first one, as some displays report no primary.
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
    // Both measures are of the window as it is now, even while a resize is pending, so their
    // difference is the frame's thickness alone and can be added to the requested size.
    width += std::max(0, frame.width - inner_w);
    height += std::max(0, frame.height - inner_h);
  }
  // In a work area at 0, 27 of 1920 by 1053, a window of 1000 by 737 with its frame goes to x 460
  // and y 27 + 158 = 185. A window larger than the area gets the offset 0, which asks for the
  // area's top left corner.
  gtk_window_move(window, area.x + std::max(0, (area.width - width) / 2),
                  area.y + std::max(0, (area.height - height) / 2));
}

}  // namespace

void set_window_size(GtkWindow* window, GtkWidget* content, int width, int height) {
  // GTK wants sizes of at least 1, while number_arg lets 0 through.
  width = std::max(1, width);
  height = std::max(1, height);
  remember_requested_size(window, width, height);
  // The default size serves a resizable window that has not been shown yet; one already open needs
  // the resize below.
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
  // Read before the calls below change anything. A window still at 800 by 600 that was just asked
  // to become 1000 by 700 is fixed at 1000 by 700.
  current_or_requested_size(window, &width, &height);
  if (resizable) {
    // The request is lifted because the content cannot get smaller than it: left in place, the
    // window could grow but not shrink below its old fixed size.
    gtk_widget_set_size_request(content, -1, -1);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_resize(window, width, height);
  } else {
    // The request goes in before the window becomes fixed, as from then on GTK sizes the window by
    // what the content asks for.
    gtk_widget_set_size_request(content, width, height);
    gtk_window_set_resizable(window, FALSE);
  }
}

// GTK combines the minimum with what the content needs, so 0 by 0 adds no limit of its own. The
// mask makes GTK read just the two minimum fields.
void set_window_min_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = std::max(0, width);
  hints.min_height = std::max(0, height);
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}


// ---- The window's state and events -------------------------------------------------------------

WindowExtension::WindowExtension(GtkWindow* window, GtkWidget* content, WebKitWebView* view,
                                 std::shared_ptr<platform::EventSink> events)
    : window_(window), content_(content), view_(view), events_(std::move(events)) {
  // Each handler gets this object's address as its user data, so the object must stay in place and
  // alive for as long as the widgets can emit these signals.
  g_signal_connect(window_, "window-state-event", to_callback(&WindowExtension::on_window_state), this);
  g_signal_connect(window_, "configure-event", to_callback(&WindowExtension::on_configure), this);
  g_signal_connect(window_, "notify::is-active", to_callback(&WindowExtension::on_active_changed), this);
  g_signal_connect(view_, "button-press-event", to_callback(&WindowExtension::on_button_press), this);
}

// The event carries the whole new state, not just the change, so the three flags are set afresh
// each time. FALSE lets GTK go on with its own handling.
gboolean WindowExtension::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  auto* me = static_cast<WindowExtension*>(self);
  me->fullscreen_ = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  me->maximized_ = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  me->minimized_ = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  return FALSE;
}

gboolean WindowExtension::on_configure(GtkWidget* w, GdkEventConfigure*, gpointer self) {
  auto* me = static_cast<WindowExtension*>(self);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w), &width, &height);
  forget_requested_size_once_reached(GTK_WINDOW(w), width, height);
  const int scale = gtk_widget_get_scale_factor(w);
  // Configure events also come for plain moves, so only a changed size is sent. The stored size
  // starts at 0 by 0, which makes the first event report the size.
  if (width != me->last_width_ || height != me->last_height_) {
    me->last_width_ = width;
    me->last_height_ = height;
    me->events_->emit(kResizedEvent, size_json(width * scale, height * scale));
  }
  if (scale != me->last_scale_) {
    // Scale 0 means none is known yet: the first one is stored silently, as the page has seen no
    // other to change from.
    if (me->last_scale_ != 0) {
      OrderedJson p;
      p["scaleFactor"] = scale;
      me->events_->emit(kScaleChangeEvent, p);
    }
    me->last_scale_ = scale;
  }
  return FALSE;
}

void WindowExtension::on_active_changed(GObject* w, GParamSpec*, gpointer self) {
  auto* me = static_cast<WindowExtension*>(self);
  const bool active = gtk_window_is_active(GTK_WINDOW(w));
  // Drops notifications that repeat the known state. The flag starts false, so the first
  // activation emits a focus event with no blur before it.
  if (active == me->focused_) return;
  me->focused_ = active;
  me->events_->emit(active ? kFocusEvent : kBlurEvent, OrderedJson(nullptr));
}

// The web view's last button press, for moving the window from the page's drag regions.
gboolean WindowExtension::on_button_press(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* me = static_cast<WindowExtension*>(self);
  if (me->last_press_) gdk_event_free(me->last_press_);
  // GTK owns the event and may free it after this handler, so a copy is kept for a later
  // start_dragging. The previous copy was freed above, so at most one is held.
  me->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
  // FALSE passes the press on to the web view, so clicks in the page still work.
  return FALSE;
}

// Goes by the flag from on_window_state, so it also takes account of changes made by the desktop
// itself.
void WindowExtension::toggle_fullscreen() {
  if (fullscreen_) gtk_window_unfullscreen(window_);
  else gtk_window_fullscreen(window_);
}

// A move by the desktop needs the button, screen position and time of a real press. The page's
// command carries none of these, so the copy kept by on_button_press supplies them; before the
// first press the call does nothing.
void WindowExtension::start_dragging() {
  if (!last_press_) return;
  GdkEventButton* e = reinterpret_cast<GdkEventButton*>(last_press_);
  gtk_window_begin_move_drag(window_, int(e->button), int(e->x_root), int(e->y_root), e->time);
}

// ---- Handlers ----------------------------------------------------------------------------------

namespace {

BridgeResult answer_flag(bool value) { return BridgeValue::of(OrderedJson(value)); }
GtkWidget* widget_of(const WindowExtension& w) { return GTK_WIDGET(w.window()); }

BridgeResult is_fullscreen(WindowExtension& w, const BridgeRequest&) { return answer_flag(w.fullscreen()); }
BridgeResult is_maximized(WindowExtension& w, const BridgeRequest&) { return answer_flag(w.maximized()); }
BridgeResult is_minimized(WindowExtension& w, const BridgeRequest&) { return answer_flag(w.minimized()); }
// This is the widget's own visible flag, so an iconified window still answers true.
BridgeResult is_visible(WindowExtension& w, const BridgeRequest&) {
  return answer_flag(gtk_widget_get_visible(widget_of(w)));
}
BridgeResult is_focused(WindowExtension& w, const BridgeRequest&) {
  return answer_flag(gtk_window_is_active(w.window()));
}
// A window that may be resized may also be maximized.
BridgeResult is_resizable(WindowExtension& w, const BridgeRequest&) {
  return answer_flag(gtk_window_get_resizable(w.window()));
}
BridgeResult is_enabled(WindowExtension& w, const BridgeRequest&) {
  return answer_flag(gtk_widget_get_sensitive(widget_of(w)));
}
// Decorated, minimizable and closable always; never kept above other windows.
BridgeResult always(WindowExtension&, const BridgeRequest&) { return answer_flag(true); }
BridgeResult never(WindowExtension&, const BridgeRequest&) { return answer_flag(false); }

BridgeResult scale_factor(WindowExtension& w, const BridgeRequest&) {
  return BridgeValue::of(OrderedJson(gtk_widget_get_scale_factor(widget_of(w))));
}

// In device pixels; the outer size counts the frame the window is drawn with.
BridgeResult size_of(WindowExtension& w, bool outer) {
  int width = 0, height = 0;
  // An unrealized window has no frame to measure, so its outer size is answered with the inner
  // one.
  if (outer && gtk_widget_get_window(widget_of(w))) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gtk_widget_get_window(widget_of(w)), &frame);
    width = frame.width;
    height = frame.height;
  } else {
    gtk_window_get_size(w.window(), &width, &height);
  }
  // GTK's sizes are logical: 1000 by 700 at scale 2 is answered as 2000 by 1400.
  const int scale = gtk_widget_get_scale_factor(widget_of(w));
  return BridgeValue::of(size_json(width * scale, height * scale));
}
BridgeResult inner_size(WindowExtension& w, const BridgeRequest&) { return size_of(w, false); }
BridgeResult outer_size(WindowExtension& w, const BridgeRequest&) { return size_of(w, true); }

// The inner and the outer position are both the window's position.
BridgeResult position(WindowExtension& w, const BridgeRequest&) {
  int x = 0, y = 0;
  gtk_window_get_position(w.window(), &x, &y);
  const int scale = gtk_widget_get_scale_factor(widget_of(w));
  OrderedJson j;
  j["x"] = x * scale;
  j["y"] = y * scale;
  return BridgeValue::of(j);
}

BridgeResult title(WindowExtension& w, const BridgeRequest&) {
  // GTK returns null while no title is set; the page then gets an empty string.
  const char* t = gtk_window_get_title(w.window());
  return BridgeValue::of(OrderedJson(t ? t : ""));
}

BridgeResult theme(WindowExtension& w, const BridgeRequest&) {
  // g_object_get writes a whole gboolean through this pointer, which is wider than a C++ bool, so
  // the type must stay as it is.
  gboolean dark = FALSE;
  g_object_get(gtk_widget_get_settings(widget_of(w)), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return BridgeValue::of(OrderedJson(dark ? "dark" : "light"));
}

BridgeResult get_all_windows(WindowExtension&, const BridgeRequest&) {
  return BridgeValue::of(OrderedJson::array({"main"}));
}

BridgeResult current_monitor(WindowExtension& w, const BridgeRequest&) {
  GdkWindow* gw = gtk_widget_get_window(widget_of(w));
  GdkDisplay* display = gtk_widget_get_display(widget_of(w));
  return BridgeValue::of(monitor_json(gw ? gdk_display_get_monitor_at_window(display, gw)
                                         : gdk_display_get_primary_monitor(display)));
}

// Tries the first monitor when the display names no primary, so null is left for a display without
// monitors.
BridgeResult primary_monitor(WindowExtension& w, const BridgeRequest&) {
  GdkDisplay* display = gtk_widget_get_display(widget_of(w));
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return BridgeValue::of(monitor_json(m));
}

BridgeResult available_monitors(WindowExtension& w, const BridgeRequest&) {
  GdkDisplay* display = gtk_widget_get_display(widget_of(w));
  OrderedJson list = OrderedJson::array();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  return BridgeValue::of(list);
}

// GDK picks a nearby monitor when none contains the point. Negative coordinates are refused by
// number_arg, and TRY returns that failure before GDK is asked.
BridgeResult monitor_from_point(WindowExtension& w, const BridgeRequest& r) {
  const double x = TRY(number_arg(r, "x"));
  const double y = TRY(number_arg(r, "y"));
  GdkDisplay* display = gtk_widget_get_display(widget_of(w));
  return BridgeValue::of(monitor_json(gdk_display_get_monitor_at_point(display, int(x), int(y))));
}

BridgeResult cursor_position(WindowExtension& w, const BridgeRequest&) {
  GdkDisplay* display = gtk_widget_get_display(widget_of(w));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  int x = 0, y = 0;
  // Without a seat there is no pointer to ask, and the answer stays 0, 0.
  if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  OrderedJson j;
  j["x"] = x;
  j["y"] = y;
  return BridgeValue::of(j);
}

// Answers once the resize is asked for; the page learns the size really reached from the resized
// event.
BridgeResult set_size(WindowExtension& w, const BridgeRequest& r) {
  const double width = TRY(number_arg(r, "width"));
  const double height = TRY(number_arg(r, "height"));
  set_window_size(w.window(), w.content(), int(width), int(height));
  return BridgeValue::null();
}

// Without a width the minimum size is taken away.
BridgeResult set_min_size(WindowExtension& w, const BridgeRequest& r) {
  int width = 0, height = 0;
  // An explicit null counts as absent. Once a width is given the height is required too: a width
  // alone fails before the old minimum is touched.
  if (const Json* given = find_arg(r, "width"); given && !given->is_null()) {
    width = int(TRY(number_arg(r, "width")));
    height = int(TRY(number_arg(r, "height")));
  }
  set_window_min_size(w.window(), width, height);
  return BridgeValue::null();
}

BridgeResult set_resizable(WindowExtension& w, const BridgeRequest& r) {
  set_window_resizable(w.window(), w.content(), TRY(bool_arg(r, "value")));
  return BridgeValue::null();
}

BridgeResult set_fullscreen(WindowExtension& w, const BridgeRequest& r) {
  // This only asks the desktop. The flag behind is_fullscreen follows with the window state event,
  // so a query right after may still get the old answer.
  if (TRY(bool_arg(r, "value"))) gtk_window_fullscreen(w.window());
  else gtk_window_unfullscreen(w.window());
  return BridgeValue::null();
}

BridgeResult center(WindowExtension& w, const BridgeRequest&) {
  center_window(w.window());
  return BridgeValue::null();
}

BridgeResult show(WindowExtension& w, const BridgeRequest&) {
  gtk_widget_show(widget_of(w));
  return BridgeValue::null();
}

BridgeResult unminimize(WindowExtension& w, const BridgeRequest&) {
  gtk_window_deiconify(w.window());
  return BridgeValue::null();
}

BridgeResult unmaximize(WindowExtension& w, const BridgeRequest&) {
  gtk_window_unmaximize(w.window());
  return BridgeValue::null();
}

BridgeResult set_focus(WindowExtension& w, const BridgeRequest&) {
  // Presenting also shows a hidden window and restores an iconified one. The command brings no
  // event time to pass on, hence GDK_CURRENT_TIME.
  gtk_window_present_with_time(w.window(), GDK_CURRENT_TIME);
  return BridgeValue::null();
}

// Only a window that may be resized is maximized.
BridgeResult internal_toggle_maximize(WindowExtension& w, const BridgeRequest&) {
  if (!gtk_window_get_resizable(w.window())) return BridgeValue::null();
  if (w.maximized()) gtk_window_unmaximize(w.window());
  else gtk_window_maximize(w.window());
  return BridgeValue::null();
}

BridgeResult start_dragging(WindowExtension& w, const BridgeRequest&) {
  w.start_dragging();
  return BridgeValue::null();
}

using WindowHandler = BridgeResult (*)(WindowExtension&, const BridgeRequest&);
struct WindowCommand {
  std::string_view name;  // after "plugin:window|"
  WindowHandler handler;
};

// is_maximizable shares the handler of is_resizable, in line with internal_toggle_maximize, which
// leaves a fixed window alone. A new command needs just its handler and a row here, as
// registration walks the table.
constexpr WindowCommand kWindowCommands[] = {
    {"is_fullscreen", is_fullscreen},
    {"is_maximized", is_maximized},
    {"is_minimized", is_minimized},
    {"is_visible", is_visible},
    {"is_focused", is_focused},
    {"is_resizable", is_resizable},
    {"is_maximizable", is_resizable},
    {"is_decorated", always},
    {"is_minimizable", always},
    {"is_closable", always},
    {"is_enabled", is_enabled},
    {"is_always_on_top", never},
    {"scale_factor", scale_factor},
    {"inner_size", inner_size},
    {"outer_size", outer_size},
    {"inner_position", position},
    {"outer_position", position},
    {"title", title},
    {"theme", theme},
    {"get_all_windows", get_all_windows},
    {"current_monitor", current_monitor},
    {"primary_monitor", primary_monitor},
    {"available_monitors", available_monitors},
    {"monitor_from_point", monitor_from_point},
    {"cursor_position", cursor_position},
    {"set_size", set_size},
    {"set_min_size", set_min_size},
    {"set_resizable", set_resizable},
    {"set_fullscreen", set_fullscreen},
    {"center", center},
    {"show", show},
    {"unminimize", unminimize},
    {"unmaximize", unmaximize},
    {"set_focus", set_focus},
    {"internal_toggle_maximize", internal_toggle_maximize},
    {"start_dragging", start_dragging},
};

}  // namespace

// The handlers hold `window` by reference, so it must outlive the router's use of them; the
// function pointer is copied out of the row. GTK may be called only from its main thread, hence
// on_main around each one.
void register_window_extension(BridgeRouter& router, WindowExtension& window, MainPoster post) {
  for (const auto& command : kWindowCommands) {
    router.add("plugin:window|" + std::string(command.name),
               on_main(post, [&window, handler = command.handler](const BridgeRequest& r) {
                 return handler(window, r);
               }));
  }
}

}  // namespace dravnel::app::shell
