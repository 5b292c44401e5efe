/*
 * Checks the contents of the tray and application menus and what their events lead to. The models
 * are compared as data, ids and labels in order, without a desktop. The event handlers get a
 * RecordingActions, which writes down each call as text, so a test sees both that an action ran
 * and with which argument.
 */
#include "app/shell/desktop_menus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dravnel::app::shell {
namespace {

// Takes the place of the real shell, so quitting or opening a link in a test leaves nothing but a
// line in calls. The exit code and the URL are part of that line and are compared with it.
class RecordingActions : public ShellActions {
 public:
  void show_main_window() override { calls.push_back("show"); }
  void exit_app(int code) override { calls.push_back("exit " + std::to_string(code)); }
  void open_url(std::string_view url) override { calls.push_back("open " + std::string(url)); }
  std::vector<std::string> calls;
};

TEST(TrayModel, IdAndItemsInOrder) {
  const auto model = tray_model();
  EXPECT_EQ(model.id, "dravnel-main");
  EXPECT_EQ(model.tooltip, "Dravnel");
  // An ASSERT because the lines below index into the items and would read past the end of a
  // shorter list.
  ASSERT_EQ(model.items.size(), 2u);
  // The ids have to match the ones handle_tray_menu_event looks for, or the item would show and do
  // nothing.
  EXPECT_EQ(model.items[0].id, "tray_open");
  EXPECT_EQ(model.items[0].text, "打开 Dravnel");
  EXPECT_EQ(model.items[1].id, "tray_quit");
  EXPECT_EQ(model.items[1].text, "退出 Dravnel");
}

TEST(TrayHandlers, MapIdsAndClicksToActions) {
  struct Case {
    const char* name;
    std::function<void(ShellActions&)> event;
    std::vector<std::string> want;
  };
  // The three fields of an icon event are whether it is a click, the button and its state. Only a
  // click with the left button going up shows the window; each ignored row changes one of the
  // three. Reacting to the release alone makes one click show the window once, not twice.
  const std::vector<Case> cases = {
      {"tray_open shows", [](ShellActions& a) { handle_tray_menu_event("tray_open", a); }, {"show"}},
      {"tray_quit ends with 0", [](ShellActions& a) { handle_tray_menu_event("tray_quit", a); }, {"exit 0"}},
      {"other ids are ignored", [](ShellActions& a) { handle_tray_menu_event("Tray_open", a); }, {}},
      {"a left release shows",
       [](ShellActions& a) { handle_tray_icon_event({true, TrayButton::Left, TrayButtonState::Up}, a); },
       {"show"}},
      {"a left press is ignored",
       [](ShellActions& a) { handle_tray_icon_event({true, TrayButton::Left, TrayButtonState::Down}, a); },
       {}},
      {"a right release is ignored",
       [](ShellActions& a) { handle_tray_icon_event({true, TrayButton::Right, TrayButtonState::Up}, a); },
       {}},
      {"a non-click event is ignored",
       [](ShellActions& a) { handle_tray_icon_event({false, TrayButton::Left, TrayButtonState::Up}, a); },
       {}},
      {"learn_more opens the site", [](ShellActions& a) { handle_menu_event("learn_more", a); },
       {"open " + std::string(kLearnMoreUrl)}},
      {"other menu ids do nothing", [](ShellActions& a) { handle_menu_event("about", a); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, so an empty expected list really means that this event called nothing.
    RecordingActions actions;
    c.event(actions);
    EXPECT_EQ(actions.calls, c.want);
  }
}

// The menu as "title: label label | label" with "|" for separators.
std::vector<std::string> outline(const std::vector<Submenu>& menus) {
  std::vector<std::string> out;
  for (const auto& m : menus) {
    // A menu with two items around a separator becomes "Dravnel: 关于 Dravnel | 退出 Dravnel". One
    // string per menu lets a single comparison cover titles, labels, order and separators.
    std::string line(m.title);
    line += ":";
    for (const auto& e : m.entries) {
      line += " ";
      // Both branches are made std::string, since the two sides of the conditional need a common
      // type.
      line += e.kind == MenuEntryKind::Separator ? std::string("|") : std::string(e.label);
    }
    out.push_back(line);
  }
  return out;
}

TEST(AppMenu, FourSubmenusWithTheirItemsAndSeparators) {
  EXPECT_EQ(outline(app_menu_model()),
            (std::vector<std::string>{
                "Dravnel: 关于 Dravnel | 退出 Dravnel",
                "编辑: 撤销 重做 | 剪切 复制 粘贴 | 全选",
                "窗口: 最小化 缩放 全屏 关闭窗口",
                "帮助: 了解更多",
            }));
}

TEST(AppMenu, WindowKeysAreBoundAndEditingKeysAreLeftToTheWebView) {
  // Keyed by item id across the submenus; separators are left out.
  std::map<std::string, std::string> accels;
  for (const auto& m : app_menu_model())
    for (const auto& e : m.entries)
      if (e.kind == MenuEntryKind::Item) accels[std::string(e.id)] = std::string(e.accelerator);
  EXPECT_EQ(accels["quit"], "<Primary>q");
  EXPECT_EQ(accels["close_window"], "<Primary>w");
  EXPECT_EQ(accels["minimize"], "<Primary>m");
  EXPECT_EQ(accels["fullscreen"], "F11");
  // An empty accelerator means that the menu does not claim the key, so the keystroke is left for
  // the web view to handle.
  for (const char* id : {"undo", "redo", "cut", "copy", "paste", "select_all"}) EXPECT_EQ(accels[id], "") << id;
  // Uses count() because operator[] would insert a missing id and hide that the item is not in the
  // menu.
  EXPECT_EQ(accels.count("learn_more"), 1u);
}

}  // namespace
}  // namespace dravnel::app::shell
