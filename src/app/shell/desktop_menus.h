#pragma once
// The tray menu and the application menu as plain data, and the handlers that map their ids to
// actions. The GTK layer builds widgets from these models; the handlers run against the small
// ShellActions interface, so both are tested without a display.
#include <string>
#include <string_view>
#include <vector>

namespace dravnel::app::shell {

inline constexpr std::string_view kTrayId = "dravnel-main";
inline constexpr std::string_view kTrayTooltip = "Dravnel";
inline constexpr int kTrayIconSize = 36;  // the tray image is square, in pixels
inline constexpr std::string_view kTrayOpenId = "tray_open";
inline constexpr std::string_view kTrayOpenText = "打开 Dravnel";
inline constexpr std::string_view kTrayQuitId = "tray_quit";
inline constexpr std::string_view kTrayQuitText = "退出 Dravnel";

inline constexpr std::string_view kLearnMoreId = "learn_more";
inline constexpr std::string_view kLearnMoreUrl = "https://dravnel.cn/";
inline constexpr std::string_view kAboutName = "Dravnel";
inline constexpr std::string_view kAboutCopyright = "© 2026 Dravnel";

// What the menus can ask of the running application.
class ShellActions {
 public:
  virtual ~ShellActions() = default;
  virtual void show_main_window() = 0;
  virtual void exit_app(int code) = 0;
  virtual void open_url(std::string_view url) = 0;  // errors ignored
};

struct TrayItem {
  std::string_view id;
  std::string_view text;
};
struct TrayModel {
  std::string_view id = kTrayId;
  std::string_view tooltip = kTrayTooltip;
  std::vector<TrayItem> items;
};
TrayModel tray_model();

// Tray events as the desktop reports them. AppIndicator reports no clicks on the icon itself (a
// click opens the menu), so on this desktop only menu events arrive; the icon handler keeps the
// rule for hosts that do report them.
enum class TrayButton { Left, Right, Middle };
enum class TrayButtonState { Down, Up };
struct TrayIconEvent {
  bool is_click = false;
  TrayButton button = TrayButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};

void handle_tray_menu_event(std::string_view id, ShellActions& actions);
void handle_tray_icon_event(const TrayIconEvent& event, ShellActions& actions);

// Application menu entries. `action` names the standard action the GTK layer binds ("app.quit",
// "win.copy"...); custom items carry their id.
enum class MenuEntryKind { Item, Separator };
struct MenuEntry {
  MenuEntryKind kind = MenuEntryKind::Item;
  std::string_view id;
  std::string_view label;
  std::string_view action;
  std::string_view accelerator;  // GTK accelerator text, empty for none
};
struct Submenu {
  std::string_view title;
  std::vector<MenuEntry> entries;
};
std::vector<Submenu> app_menu_model();

// Custom items of the application menu: only "learn_more" does something.
void handle_menu_event(std::string_view id, ShellActions& actions);

}  // namespace dravnel::app::shell
