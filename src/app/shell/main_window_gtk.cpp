// The "main" window: its GTK window and overlaid title buttons, its geometry, the application
// menu with its actions, and the tray.
#include <algorithm>
#include <string>

#include "app/shell/extensions/clipboard_gtk.h"
#include "app/shell/extensions/dialog_gtk.h"
#include "app/shell/extensions/global_shortcut_gtk.h"
#include "app/shell/gtk_shell.h"
#include "app/shell/main_thread.h"
#include "config/app_context.h"
#include "platform/linux/gtk_callback.h"
#include "utils/log.h"
#include "utils/paths.h"

namespace dravnel::app::shell {
namespace {

using platform::linux_desktop::to_callback;

// The title buttons before any chrome mode: close, minimize and zoom in a holder at the top right
// of the window, where the desktop's default decoration layout puts them, in a strip of the
// default header height. Close comes first so that x(minimize) - x(close) is the button step.
constexpr int kButtonStep = 34;
constexpr int kButtonTop = 4;
constexpr int kEdgeMargin = 8;
constexpr int kStripHeight = 38;

// The theme's title bar classes make the button look like the desktop's, and refusing focus keeps
// the keyboard with the page when one is clicked. The handler gets no user data, so it must reach
// the shell through g_shell.
GtkWidget* title_button(const char* icon, const char* css_class, GCallback on_click) {
  GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
  GtkStyleContext* style = gtk_widget_get_style_context(b);
  gtk_style_context_add_class(style, "titlebutton");
  gtk_style_context_add_class(style, css_class);
  gtk_widget_set_can_focus(b, FALSE);
  g_signal_connect(b, "clicked", on_click, nullptr);
  return b;
}

// Serves both the title button and the zoom action; a window that may not be resized is left as it
// is.
void toggle_maximized(GtkWindow* w) {
  if (!gtk_window_get_resizable(w)) return;
  if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
  else gtk_window_maximize(w);
}

// Fills in the widget pointers of the host, which must already exist. Until this has run they are
// null, and button() and container_height() answer nullopt.
void build_title_bar(GtkShell& shell, GtkWidget* overlay) {
  auto& host = *shell.host;
  host.container = gtk_event_box_new();
  gtk_widget_set_valign(host.container, GTK_ALIGN_START);
  gtk_widget_set_margin_end(host.container, kEdgeMargin);
  host.fixed = gtk_fixed_new();
  // The holder keeps the width of three buttons, so hiding the zoom button moves no other.
  gtk_widget_set_size_request(host.fixed, 3 * kButtonStep, -1);
  gtk_container_add(GTK_CONTAINER(host.container), host.fixed);
  host.close_button = title_button("window-close-symbolic", "close", to_callback(+[](GtkButton*, gpointer) {
                                     if (g_shell->host) handle_close_request(*g_shell->host);
                                   }));
  host.minimize_button = title_button("window-minimize-symbolic", "minimize",
                                      to_callback(+[](GtkButton*, gpointer) {
                                        gtk_window_iconify(GTK_WINDOW(g_shell->window));
                                      }));
  host.zoom_button = title_button("window-maximize-symbolic", "maximize",
                                  to_callback(+[](GtkButton*, gpointer) {
                                    toggle_maximized(GTK_WINDOW(g_shell->window));
                                  }));
  // With a step of 34 the buttons start at x 0, 34 and 68, and the holder above is 102 wide.
  gtk_fixed_put(GTK_FIXED(host.fixed), host.close_button, 0, kButtonTop);
  gtk_fixed_put(GTK_FIXED(host.fixed), host.minimize_button, kButtonStep, kButtonTop);
  gtk_fixed_put(GTK_FIXED(host.fixed), host.zoom_button, 2 * kButtonStep, kButtonTop);
  host.set_button_edge(ButtonEdge::Right);
  // container_height() reads this request back, so it answers 38 until set_container_height()
  // changes it.
  gtk_widget_set_size_request(host.container, -1, kStripHeight);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), host.container);
  // Clicks on the strip stay with it and do not fall through to the web view below.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), host.container, FALSE);
}

void apply_geometry(GtkWindow* window, GtkWidget* content, const setup::WindowGeometry& g) {
  set_window_min_size(window, g.min_width, g.min_height);
  gtk_window_set_resizable(window, g.resizable);
  set_window_size(window, content, g.width, g.height);
}

void set_default_icon(GtkWindow* window, const config::WindowIcon& icon) {
  // The pixels must be exactly four bytes each: a 32 by 32 icon needs 4096 bytes. Data of another
  // length is skipped, because GdkPixbuf relies on the given sizes and could read past the end.
  if (icon.width <= 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) return;
  // GdkPixbuf does not copy the pixels, so they get a heap copy that the destroy callback frees
  // with the last reference. The window takes its own reference, and the one held here is dropped
  // below.
  auto* copy = new std::string(icon.rgba);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      reinterpret_cast<const guchar*>(copy->data()), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
      int(icon.height), int(icon.width) * 4,
      [](guchar*, gpointer p) { delete static_cast<std::string*>(p); }, copy);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

void add_action(GActionMap* map, const char* name, GCallback cb) {
  GSimpleAction* action = g_simple_action_new(name, nullptr);
  g_signal_connect(action, "activate", cb, nullptr);
  g_action_map_add_action(map, G_ACTION(action));
  g_object_unref(action);
}

void editing(const char* command) {
  // WebKit applies the command to whatever has the focus or selection in the page; before the view
  // exists the command is dropped.
  if (g_shell->view) webkit_web_view_execute_editing_command(g_shell->view, command);
}

}  // namespace

// ---- GtkWindowHost -----------------------------------------------------------------------------

void GtkWindowHost::unminimize() { on_main([](GtkWindow* w) { gtk_window_deiconify(w); }); }
void GtkWindowHost::show() { on_main([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); }); }
void GtkWindowHost::focus() {
  on_main([](GtkWindow* w) { gtk_window_present_with_time(w, GDK_CURRENT_TIME); });
}
void GtkWindowHost::hide() { on_main([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); }); }

Status GtkWindowHost::post_chrome_mode(std::string mode) {
  // chrome_ and the widgets belong to the main thread, so the mode string moves into the closure.
  // The ok returned below means the work was handed over, not that the layout was applied; a
  // caller on another thread may get it first.
  run_on_main([this, mode = std::move(mode)] {
    if (shell_.window) chrome_.apply_and_log(*this, mode);
  });
  return ok();
}

std::optional<ButtonFrame> GtkWindowHost::button(TitleButton which) {
  GtkWidget* b = widget(which);
  if (!b) return std::nullopt;
  int x = 0, y = 0;
  gtk_container_child_get(GTK_CONTAINER(fixed), b, "x", &x, "y", &y, nullptr);
  // A hidden widget measures 0 high; use what it measured while it was shown.
  int& known = heights_[int(which)];
  if (gtk_widget_get_visible(b)) {
    int min_h = 0, nat_h = 0;
    gtk_widget_get_preferred_height(b, &min_h, &nat_h);
    // A button measured at 24 and then hidden still reports 24; one not yet measured while visible
    // reports the initial 0.
    known = nat_h;
  }
  return ButtonFrame{{double(x), double(y)}, double(known)};
}

std::optional<double> GtkWindowHost::container_height() {
  if (!container) return std::nullopt;
  int h = 0;
  // This is the requested height, not the allocated one, so it can be read before the window is
  // laid out.
  gtk_widget_get_size_request(container, nullptr, &h);
  return double(h);
}

void GtkWindowHost::set_container_height(double height) {
  // -1 leaves the width to the content, and a fraction is cut off: 40.6 becomes 40.
  gtk_widget_set_size_request(container, -1, int(height));
}

ButtonEdge GtkWindowHost::button_edge() {
  return gtk_widget_get_halign(container) == GTK_ALIGN_END ? ButtonEdge::Right : ButtonEdge::Left;
}

void GtkWindowHost::set_button_edge(ButtonEdge edge) {
  gtk_widget_set_halign(container, edge == ButtonEdge::Right ? GTK_ALIGN_END : GTK_ALIGN_START);
}

void GtkWindowHost::move_button(TitleButton which, Point origin) {
  if (GtkWidget* b = widget(which)) gtk_fixed_move(GTK_FIXED(fixed), b, int(origin.x), int(origin.y));
}

void GtkWindowHost::set_zoom_visible(bool visible) {
  if (zoom_button) gtk_widget_set_visible(zoom_button, visible);
}

GtkWidget* GtkWindowHost::widget(TitleButton which) const {
  switch (which) {
    case TitleButton::Close: return close_button;
    case TitleButton::Minimize: return minimize_button;
    case TitleButton::Zoom: return zoom_button;
  }
  return nullptr;
}

void GtkWindowHost::on_main(void (*op)(GtkWindow*)) {
  // The window is checked when the work runs, not when it is posted. The closure keeps a bare
  // this, so the host must live until the posted work is done.
  run_on_main([this, op] {
    if (shell_.window) op(GTK_WINDOW(shell_.window));
  });
}

// ---- The window --------------------------------------------------------------------------------

Status build_main_window(GtkShell& shell, const setup::WindowGeometry& geometry) {
  // The host and the router must be set before this call, since the title bar and the extensions
  // use them without a check.
  shell.window = gtk_application_window_new(shell.app);
  if (!shell.window) return fail("failed to create the main window");
  GtkWindow* window = GTK_WINDOW(shell.window);
  gtk_window_set_title(window, std::string(kMainWindowTitle).c_str());
  gtk_window_set_role(window, std::string(kMainWindowLabel).c_str());
  // The menu is registered with the application, and this keeps GTK from drawing it inside the
  // window.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
  // An empty client-side title bar keeps the shadow and resize borders; the page draws its own
  // header under the overlaid title buttons.
  GtkWidget* empty_titlebar = gtk_event_box_new();
  gtk_widget_set_size_request(empty_titlebar, -1, 0);
  gtk_window_set_titlebar(window, empty_titlebar);
  set_default_icon(window, shell.inputs.context.default_icon);

  GtkWidget* overlay = gtk_overlay_new();
  shell.view = create_web_view(shell);
  // The view is the overlay's base child, so the strip added by build_title_bar lies on top of it.
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(shell.view));
  gtk_container_add(GTK_CONTAINER(shell.window), overlay);
  apply_geometry(window, overlay, geometry);
  build_title_bar(shell, overlay);

  g_signal_connect(shell.window, "delete-event", to_callback(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     // handle_close_request() answers true, which stops GTK from destroying the
                     // window; it is hidden and can be shown again. Without a host, FALSE lets the
                     // default handler destroy it.
                     return g_shell->host ? handle_close_request(*g_shell->host) : FALSE;
                   }),
                   nullptr);
  // Map and unmap feed an atomic flag, so is_visible() can answer from any thread without asking
  // GTK.
  g_signal_connect(shell.window, "map", to_callback(+[](GtkWidget*, gpointer) {
                     if (g_shell->host) g_shell->host->set_visible_flag(true);
                   }),
                   nullptr);
  g_signal_connect(shell.window, "unmap", to_callback(+[](GtkWidget*, gpointer) {
                     if (g_shell->host) g_shell->host->set_visible_flag(false);
                   }),
                   nullptr);
  // Stored in the shell before it is registered, because the registration is given the object
  // itself and not a copy of the pointer's owner.
  shell.window_extension = std::make_unique<WindowExtension>(GTK_WINDOW(shell.window), overlay,
                                                             shell.view, shell.inputs.links.events);
  register_window_extension(*shell.router, *shell.window_extension, run_on_main);
  install_file_drop_target(shell.view, shell.inputs.links.events);
  register_clipboard_extension(*shell.router, run_on_main);
  register_dialog_extension(*shell.router, GTK_WINDOW(shell.window), run_on_main);
  register_global_shortcut_extension(*shell.router, shell.inputs.links.events, run_on_main);

  // Shows the contents but not the window, which stays hidden until something shows it, such as
  // GtkWindowHost::show().
  gtk_widget_show_all(overlay);
  // Measure the title buttons while all are shown; a window that may not be resized shows no
  // maximize button, as the desktop's own title bar would.
  for (auto which : {TitleButton::Close, TitleButton::Minimize, TitleButton::Zoom}) (void)shell.host->button(which);
  // Hidden after the measuring loop, so its height is already in heights_ and a later layout does
  // not work from 0.
  if (!geometry.resizable) shell.host->set_zoom_visible(false);
  // The load comes last, so the extensions are on the router before the page can call them.
  webkit_web_view_load_uri(shell.view, std::string(kEntryUri).c_str());
  log::info(kShellLogTarget, "[setup] main window built, label={}", kMainWindowLabel);
  return ok();
}

// ---- Menus -------------------------------------------------------------------------------------

void install_app_menu(GtkShell& shell) {
  // Actions on the application are addressed with the prefix "app.", those on the window with
  // "win."; the action strings of the menu model have to match.
  GActionMap* app_actions = G_ACTION_MAP(shell.app);
  add_action(app_actions, "quit", to_callback(+[](GSimpleAction*, GVariant*, gpointer) { g_shell->exit_app(0); }));
  add_action(app_actions, "learn_more", to_callback(+[](GSimpleAction*, GVariant*, gpointer) {
               handle_menu_event(kLearnMoreId, *g_shell);
             }));
  add_action(app_actions, "about", to_callback(+[](GSimpleAction*, GVariant*, gpointer) {
               gtk_show_about_dialog(g_shell->window ? GTK_WINDOW(g_shell->window) : nullptr,
                                     "program-name", std::string(kAboutName).c_str(), "version",
                                     g_shell->inputs.context.config.version.c_str(), "copyright",
                                     std::string(kAboutCopyright).c_str(), nullptr);
             }));

  GMenu* bar = g_menu_new();
  for (const auto& submenu : app_menu_model()) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    for (const auto& entry : submenu.entries) {
      // A separator closes the section filled so far and opens a new one; GTK draws the line
      // between sections. Entries A, B, separator, C become the sections [A, B] and [C].
      if (entry.kind == MenuEntryKind::Separator) {
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        // The menu keeps its own reference to what is appended, hence the unref after each append.
        g_object_unref(section);
        section = g_menu_new();
        continue;
      }
      g_menu_append(section, std::string(entry.label).c_str(), std::string(entry.action).c_str());
      if (!entry.accelerator.empty()) {
        const std::string accel(entry.accelerator);
        const char* accels[] = {accel.c_str(), nullptr};
        gtk_application_set_accels_for_action(shell.app, std::string(entry.action).c_str(), accels);
      }
    }
    // No separator follows the last group, so it is appended here.
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    g_menu_append_submenu(bar, std::string(submenu.title).c_str(), G_MENU_MODEL(menu));
    g_object_unref(menu);
  }
  gtk_application_set_menubar(shell.app, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

void install_window_actions(GtkShell& shell) {
  // Needs the window that build_main_window() creates, as the actions live on it.
  GActionMap* map = G_ACTION_MAP(shell.window);
  add_action(map, "undo", to_callback(+[](GSimpleAction*, GVariant*, gpointer) { editing(WEBKIT_EDITING_COMMAND_UNDO); }));
  add_action(map, "redo", to_callback(+[](GSimpleAction*, GVariant*, gpointer) { editing(WEBKIT_EDITING_COMMAND_REDO); }));
  add_action(map, "cut", to_callback(+[](GSimpleAction*, GVariant*, gpointer) { editing(WEBKIT_EDITING_COMMAND_CUT); }));
  add_action(map, "copy", to_callback(+[](GSimpleAction*, GVariant*, gpointer) { editing(WEBKIT_EDITING_COMMAND_COPY); }));
  add_action(map, "paste", to_callback(+[](GSimpleAction*, GVariant*, gpointer) { editing(WEBKIT_EDITING_COMMAND_PASTE); }));
  add_action(map, "select-all", to_callback(+[](GSimpleAction*, GVariant*, gpointer) { editing(WEBKIT_EDITING_COMMAND_SELECT_ALL); }));
  add_action(map, "minimize", to_callback(+[](GSimpleAction*, GVariant*, gpointer) { gtk_window_iconify(GTK_WINDOW(g_shell->window)); }));
  // Same path as the maximize button, so a fixed-size window ignores it too.
  add_action(map, "zoom", to_callback(+[](GSimpleAction*, GVariant*, gpointer) {
               toggle_maximized(GTK_WINDOW(g_shell->window));
             }));
  add_action(map, "fullscreen", to_callback(+[](GSimpleAction*, GVariant*, gpointer) {
               if (g_shell->window_extension) g_shell->window_extension->toggle_fullscreen();
             }));
  add_action(map, "close", to_callback(+[](GSimpleAction*, GVariant*, gpointer) {
               if (g_shell->host) handle_close_request(*g_shell->host);
             }));
}

// ---- Tray --------------------------------------------------------------------------------------

Status build_tray(GtkShell& shell) {
  auto cache = paths::app_cache_dir();
  if (!cache) return fail("Could not determine the cache directory for the tray icon");
  const auto icon_file = *cache / "tray" / "dravnel-tray.png";
  const auto& icon = shell.inputs.context.default_icon;
  // The icon goes to the tray as a file path, so the PNG is written before the tray is created. A
  // failure here returns from the function at once and leaves shell.tray unchanged.
  TRY(platform::linux_desktop::write_rgba_png(icon_file, icon.rgba, int(icon.width), int(icon.height),
                                              kTrayIconSize));
  const auto model = tray_model();
  platform::linux_desktop::TraySettings settings;
  settings.id = std::string(model.id);
  settings.title = std::string(model.tooltip);
  settings.icon_png = icon_file;
  for (const auto& item : model.items) settings.items.emplace_back(item.id, item.text);
  // Uses g_shell, so the settings hold no reference to the parameter.
  settings.on_item = [](const std::string& id) { handle_tray_menu_event(id, *g_shell); };
  shell.tray = TRY(platform::linux_desktop::IndicatorTray::create(std::move(settings)));
  return ok();
}

}  // namespace dravnel::app::shell
