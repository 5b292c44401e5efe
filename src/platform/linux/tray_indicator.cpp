/*
 * Shows a tray icon with a menu and, separately, turns raw RGBA pixels into a PNG file. create
 * fills a heap-held State, builds the menu and then attaches it to the indicator; a click on an
 * item finds its id on the widget and passes it to settings.on_item. The signal handlers keep a
 * raw pointer to State, which therefore must not move while the menu can still emit.
 */
#include "platform/linux/tray_indicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include "platform/linux/gtk_callback.h"
#include "utils/paths.h"

namespace dravnel::platform::linux_desktop {

struct IndicatorTray::State {
  TraySettings settings;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<std::unique_ptr<std::string>> ids;  // stable storage for the signal data
};

Result<std::unique_ptr<IndicatorTray>> IndicatorTray::create(TraySettings settings) {
  auto tray = std::unique_ptr<IndicatorTray>(new IndicatorTray());
  tray->state_ = std::make_unique<State>();
  State& s = *tray->state_;
  s.settings = std::move(settings);

  s.menu = gtk_menu_new();
  // A new widget's reference is floating; sinking it gives State one of its own, which the
  // destructor drops.
  g_object_ref_sink(s.menu);
  for (const auto& [id, label] : s.settings.items) {
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    // Growing `ids` moves the pointers but not the strings, so the address stored on earlier items
    // stays valid.
    s.ids.push_back(std::make_unique<std::string>(id));
    g_object_set_data(G_OBJECT(item), "dravnel-id", s.ids.back().get());
    // The plus turns the lambda into a plain function pointer, which the cast in to_callback
    // needs.
    g_signal_connect(item, "activate", to_callback(+[](GtkMenuItem* item, gpointer data) {
                       auto* state = static_cast<State*>(data);
                       auto* id = static_cast<std::string*>(g_object_get_data(G_OBJECT(item), "dravnel-id"));
                       if (state->settings.on_item && id) state->settings.on_item(*id);
                     }),
                     &s);
    gtk_menu_shell_append(GTK_MENU_SHELL(s.menu), item);
  }
  gtk_widget_show_all(s.menu);

  // The indicator wants a folder and a name without extension: "/run/app/tray.png" becomes
  // "/run/app" and "tray".
  const auto dir = s.settings.icon_png.parent_path();
  const auto icon_name = s.settings.icon_png.stem();
  s.indicator = app_indicator_new_with_path(s.settings.id.c_str(), icon_name.c_str(),
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
  // Returning here destroys `tray`, whose destructor releases the menu.
  if (!s.indicator) return fail("failed to create the tray icon");
  if (!s.settings.title.empty()) app_indicator_set_title(s.indicator, s.settings.title.c_str());
  // A new indicator is passive and stays hidden until it is made active.
  app_indicator_set_status(s.indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(s.indicator, GTK_MENU(s.menu));
  return tray;
}

IndicatorTray::~IndicatorTray() {
  if (!state_) return;
  if (state_->indicator) g_object_unref(state_->indicator);
  if (state_->menu) g_object_unref(state_->menu);
}

Status write_rgba_png(const std::filesystem::path& file, const std::string& rgba, int width,
                      int height, int size) {
  // Four bytes per pixel: a 22 x 22 icon needs exactly 22 * 22 * 4 = 1936. Widening before the
  // multiplication keeps large sizes from overflowing int.
  if (width <= 0 || height <= 0 || size <= 0 ||
      rgba.size() != std::size_t(width) * std::size_t(height) * 4)
    return fail("icon data does not match its size");
  if (auto ec = paths::create_private_dirs(file.parent_path()); ec) return fail(ec.message());
  // Borrows the pixels from `rgba` without copying, with rows of width * 4 bytes. The scaled
  // pixbuf has its own memory, so the source can go right after.
  GdkPixbuf* source = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(rgba.data()),
                                               GDK_COLORSPACE_RGB, TRUE, 8, width, height,
                                               width * 4, nullptr, nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_BILINEAR);
  g_object_unref(source);
  if (!pixbuf) return fail("failed to scale the icon");
  GError* error = nullptr;
  // Written beside the target and renamed last, after its mode is set, so a reader finds either
  // the old icon or the complete new one.
  const std::string tmp = file.string() + ".tmp";
  const gboolean saved = gdk_pixbuf_save(pixbuf, tmp.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error ? error->message : "failed to write the icon";
    if (error) g_error_free(error);
    return fail(text);
  }
  ::chmod(tmp.c_str(), 0600);
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  if (ec) return fail(ec.message());
  return ok();
}

}  // namespace dravnel::platform::linux_desktop
