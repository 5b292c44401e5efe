#pragma once
// The running GTK shell as its parts share it: one GtkShell per process, reached through g_shell
// from GTK and WebKit callbacks. Everything here belongs to the main thread unless it says
// otherwise. The parts: shell_gtk.cpp (application, setup, exit), web_view_gtk.cpp (the
// app:// and asset:// schemes, the bridge, events, navigation) and main_window_gtk.cpp (window,
// title buttons, menus, tray); the extensions the page calls are in extensions/.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/setup/window_geometry.h"
#include "app/shell/bridge_router.h"
#include "app/shell/chrome_mode.h"
#include "app/shell/desktop_menus.h"
#include "app/shell/extensions/window_gtk.h"
#include "app/shell/file_drop_gtk.h"
#include "app/shell/run_events.h"
#include "app/shell/shell.h"
#include "platform/linux/tray_indicator.h"
#include "platform/opener.h"
#include "platform/window_host.h"
#include "utils/result.h"

namespace dravnel::app::shell {

inline constexpr std::string_view kShellLogTarget = "dravnel::app::shell";
inline constexpr std::string_view kEntryUri = "app://localhost/index.html";

class GtkWindowHost;

struct GtkShell : ShellActions {
  ShellInputs inputs;
  GtkApplication* app = nullptr;
  std::string app_id;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::shared_ptr<GtkWindowHost> host;
  std::unique_ptr<BridgeRouter> router;
  std::unique_ptr<platform::linux_desktop::IndicatorTray> tray;
  std::shared_ptr<platform::Opener> opener;
  std::unique_ptr<WindowExtension> window_extension;
  // Binary results waiting for the page to fetch them once.
  std::map<std::string, std::string> pending_bytes;
  bool automation = false;
  bool setup_done = false;
  bool page_ready = false;         // the page holds its bridge port: events are handed over
  bool ready_before_load = false;  // page_ready when the current main-frame load started
  unsigned batches_in_flight = 0;  // batches the page's web process has not yet run
  unsigned page_generation = 0;    // counts main-frame loads; a batch belongs to the one it went to
  int exit_code = 0;
  bool restart_requested = false;
  // The running program as started (links resolved), which a restart runs again.
  std::filesystem::path program;

  void show_main_window() override;
  void exit_app(int code) override;
  void open_url(std::string_view url) override;
};

extern GtkShell* g_shell;

// The window as the back end and the chrome layout see it. The WindowHost operations may be
// called from any thread; the TitleBar ones run on the main thread.
class GtkWindowHost final : public platform::WindowHost, public TitleBar {
 public:
  explicit GtkWindowHost(GtkShell& shell) : shell_(shell) {}

  void unminimize() override;
  void show() override;
  void focus() override;
  void hide() override;
  bool is_visible() override { return visible_.load(); }
  Status post_chrome_mode(std::string mode) override;
  void set_visible_flag(bool v) { visible_ = v; }

  std::optional<ButtonFrame> button(TitleButton which) override;
  bool has_button_parent() override { return fixed != nullptr; }
  std::optional<double> container_height() override;
  void set_container_height(double height) override;
  ButtonEdge button_edge() override;
  void set_button_edge(ButtonEdge edge) override;
  void move_button(TitleButton which, Point origin) override;
  void set_zoom_visible(bool visible) override;

  GtkWidget* container = nullptr;  // the strip along the top, overlaid on the web view
  GtkWidget* fixed = nullptr;      // holds the buttons at their origins
  GtkWidget* close_button = nullptr;
  GtkWidget* minimize_button = nullptr;
  GtkWidget* zoom_button = nullptr;

 private:
  GtkWidget* widget(TitleButton which) const;
  void on_main(void (*op)(GtkWindow*));
  GtkShell& shell_;
  int heights_[3] = {0, 0, 0};
  std::atomic<bool> visible_{false};
  ChromeModeController chrome_;
};

// web_view_gtk.cpp
WebKitWebView* create_web_view(GtkShell& shell);
// Hands every queued event to the page in one batch; while the page is not ready they stay queued.
void drain_events();

// main_window_gtk.cpp
Status build_main_window(GtkShell& shell, const setup::WindowGeometry& geometry);
void install_app_menu(GtkShell& shell);
void install_window_actions(GtkShell& shell);
Status build_tray(GtkShell& shell);

}  // namespace dravnel::app::shell
