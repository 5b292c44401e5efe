/*
 * Builds the tray menu and the application menu as data and turns the ids of chosen entries into
 * calls on ShellActions. The tray model and its handler are matched only through the shared id
 * constants, and an id that a handler does not know is ignored. Most application menu entries are
 * therefore carried by their action name alone.
 */
#include "app/shell/desktop_menus.h"

namespace dravnel::app::shell {

TrayModel tray_model() {
  return TrayModel{kTrayId, kTrayTooltip, {{kTrayOpenId, kTrayOpenText}, {kTrayQuitId, kTrayQuitText}}};
}

void handle_tray_menu_event(std::string_view id, ShellActions& actions) {
  if (id == kTrayOpenId) {
    actions.show_main_window();
  } else if (id == kTrayQuitId) {
    actions.exit_app(0);
  }
}

void handle_tray_icon_event(const TrayIconEvent& event, ShellActions& actions) {
  // Reacts to the release only, so a left click reported as Down and then Up shows the window
  // once.
  if (event.is_click && event.button == TrayButton::Left && event.state == TrayButtonState::Up)
    actions.show_main_window();
}

namespace {
// The entry stores views of these texts, so they must outlive it; the literals and constants
// passed below do.
MenuEntry item(std::string_view id, std::string_view label, std::string_view action,
               std::string_view accel = {}) {
  return MenuEntry{MenuEntryKind::Item, id, label, action, accel};
}
MenuEntry separator() { return MenuEntry{MenuEntryKind::Separator, {}, {}, {}, {}}; }
}  // namespace

std::vector<Submenu> app_menu_model() {
  return {
      {"Dravnel",
       {item("about", "关于 Dravnel", "app.about"), separator(),
        item("quit", "退出 Dravnel", "app.quit", "<Primary>q")}},
      // The web view handles the editing keys itself; the items carry no accelerators so the
      // keys reach a focused text field unchanged.
      {"编辑",
       {item("undo", "撤销", "win.undo"), item("redo", "重做", "win.redo"), separator(),
        item("cut", "剪切", "win.cut"), item("copy", "复制", "win.copy"),
        item("paste", "粘贴", "win.paste"), separator(),
        item("select_all", "全选", "win.select-all")}},
      {"窗口",
       {item("minimize", "最小化", "win.minimize", "<Primary>m"),
        item("zoom", "缩放", "win.zoom"), item("fullscreen", "全屏", "win.fullscreen", "F11"),
        item("close_window", "关闭窗口", "win.close", "<Primary>w")}},
      {"帮助", {item(kLearnMoreId, "了解更多", "app.learn_more")}},
  };
}

void handle_menu_event(std::string_view id, ShellActions& actions) {
  if (id == kLearnMoreId) actions.open_url(kLearnMoreUrl);
}

}  // namespace dravnel::app::shell
