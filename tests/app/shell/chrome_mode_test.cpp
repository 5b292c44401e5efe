/*
 * Checks how the title bar buttons are placed for the main and login modes. compute_main_layout is
 * tested as plain arithmetic; ChromeModeController is tested against FakeTitleBar, which keeps
 * button frames, container height, edge and zoom visibility in public fields that tests can read
 * or damage. The controller saves the layout it first finds, so login can put the buttons back
 * after main has moved them, and this state makes the order of apply calls matter.
 */
#include "app/shell/chrome_mode.h"

#include <gtest/gtest.h>

#include <map>

#include "utils/log.h"
#include "utils/log_memory.h"

namespace dravnel::app::shell {
namespace {

TEST(ChromeLayout, MainLayoutArithmetic) {
  struct Case {
    const char* name;
    std::vector<double> heights;
    double spacing;
    std::vector<Point> want;
  };
  // x is 16 plus the spacing times the button's index. y centres the button in a header 40 high
  // and stops at 0: a height of 14 gives (40 - 14) / 2 = 13, 15 gives 12.5, 26 gives 7, and 50
  // would give -5 and so becomes 0.
  const std::vector<Case> cases = {
      {"14-high buttons sit at y 13 from x 16 with the spacing", {14, 14, 14}, 20,
       {{16, 13}, {36, 13}, {56, 13}}},
      {"a button taller than the header is never above the top", {50, 50, 50}, 20,
       {{16, 0}, {36, 0}, {56, 0}}},
      {"without zoom there are two positions", {14, 14}, 20, {{16, 13}, {36, 13}}},
      {"odd heights centre to half pixels", {15, 26}, 34, {{16, 12.5}, {50, 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compute_main_layout(c.heights, c.spacing), c.want);
  }
}

// A title bar with buttons at the top right, like the window's first layout.
class FakeTitleBar : public TitleBar {
 public:
  // A button taken out of the map reads as missing, which is how the tests stand in for a title
  // bar without zoom, close or minimize.
  std::optional<ButtonFrame> button(TitleButton which) override {
    auto it = buttons.find(which);
    if (it == buttons.end()) return std::nullopt;
    return it->second;
  }
  bool has_button_parent() override { return has_parent; }
  std::optional<double> container_height() override { return container; }
  void set_container_height(double h) override { container = h; }
  ButtonEdge button_edge() override { return edge; }
  void set_button_edge(ButtonEdge e) override { edge = e; }
  // Moving a button that is not in the map would insert it, so a test can notice such a move from
  // the size of the map.
  void move_button(TitleButton which, Point origin) override { buttons[which].origin = origin; }
  void set_zoom_visible(bool visible) override { zoom_visible = visible; }

  // Each entry holds the origin and then the height. The buttons sit 34 apart (564 - 530), which
  // is the spacing that main mode takes over.
  std::map<TitleButton, ButtonFrame> buttons{{TitleButton::Close, {{530, 4}, 14}},
                                             {TitleButton::Minimize, {{564, 4}, 14}},
                                             {TitleButton::Zoom, {{598, 4}, 14}}};
  bool has_parent = true;
  std::optional<double> container = 38;
  ButtonEdge edge = ButtonEdge::Right;
  bool zoom_visible = true;
};

TEST(ChromeModes, MainThenLoginRestoresTheFirstSavedLayoutAndHidesZoom) {
  FakeTitleBar bar;
  ChromeModeController controller;
  // Main keeps the found spacing of 34 and starts from 16, giving x 16, 50 and 84. The container
  // grows from 38 to 40, and (40 - 14) / 2 puts y at 13.
  ASSERT_TRUE(controller.apply(bar, "main"));
  EXPECT_EQ(bar.buttons[TitleButton::Close].origin, (Point{16, 13}));
  EXPECT_EQ(bar.buttons[TitleButton::Minimize].origin, (Point{50, 13}));
  EXPECT_EQ(bar.buttons[TitleButton::Zoom].origin, (Point{84, 13}));
  EXPECT_EQ(bar.container, 40);
  EXPECT_EQ(bar.edge, ButtonEdge::Left);
  EXPECT_TRUE(bar.zoom_visible);

  // Back at the edge the desktop put them, so a window made narrower meanwhile (the sign-in
  // window after the main one) still shows them.
  ASSERT_TRUE(controller.apply(bar, "login"));
  EXPECT_EQ(bar.buttons[TitleButton::Close].origin, (Point{530, 4}));
  EXPECT_EQ(bar.buttons[TitleButton::Minimize].origin, (Point{564, 4}));
  EXPECT_EQ(bar.container, 38);
  EXPECT_EQ(bar.edge, ButtonEdge::Right);
  EXPECT_FALSE(bar.zoom_visible);

  // The second round must not save the layout again: "login" goes back to the first one.
  ASSERT_TRUE(controller.apply(bar, "main"));
  EXPECT_TRUE(bar.zoom_visible);
  ASSERT_TRUE(controller.apply(bar, "login"));
  EXPECT_EQ(bar.buttons[TitleButton::Close].origin, (Point{530, 4}));
  // Zoom goes back to its saved place although it is hidden.
  EXPECT_EQ(bar.buttons[TitleButton::Zoom].origin, (Point{598, 4}));
  EXPECT_FALSE(bar.zoom_visible);
}

TEST(ChromeModes, RefusalsAndMissingPartsGiveTheirTexts) {
  struct Case {
    const char* name;
    std::string mode;
    // Runs on the fresh title bar before the controller sees it, to remove the part that the case
    // is about.
    std::function<void(FakeTitleBar&)> damage;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"capital M", "Main", [](FakeTitleBar&) {}, "unknown window chrome mode: Main"},
      {"empty mode", "", [](FakeTitleBar&) {}, "unknown window chrome mode: "},
      {"no close button", "main", [](FakeTitleBar& b) { b.buttons.erase(TitleButton::Close); },
       "close button not found"},
      {"no minimize button", "login", [](FakeTitleBar& b) { b.buttons.erase(TitleButton::Minimize); },
       "miniaturize button not found"},
      {"no button holder", "main", [](FakeTitleBar& b) { b.has_parent = false; },
       "close superview not found"},
      {"no container", "main", [](FakeTitleBar& b) { b.container.reset(); },
       "titlebar container not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTitleBar bar;
    c.damage(bar);
    // Taken after the damage, so it holds just the buttons that are left. None of them may have
    // moved when apply fails, which means a missing part has to be noticed before the first move.
    const auto before = bar.buttons;
    ChromeModeController controller;
    auto st = controller.apply(bar, c.mode);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), c.want);
    for (const auto& [which, frame] : before) EXPECT_EQ(bar.buttons[which].origin, frame.origin);
  }
}

TEST(ChromeModes, WithoutZoomMainPlacesTwoButtons) {
  FakeTitleBar bar;
  bar.buttons.erase(TitleButton::Zoom);
  ChromeModeController controller;
  ASSERT_TRUE(controller.apply(bar, "main"));
  // Still two entries, so the controller did not move a zoom button that is not there. The spacing
  // comes from close and minimize alone: 16 + 34 = 50.
  EXPECT_EQ(bar.buttons.size(), 2u);
  EXPECT_EQ(bar.buttons[TitleButton::Minimize].origin, (Point{50, 13}));
}

TEST(ChromeModes, FailuresAreLoggedWithThePrefix) {
  FakeTitleBar bar;
  ChromeModeController controller;
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink, log::Level::Debug);
  // This variant gives the test no status to check, so the log is where the failure shows: exactly
  // one warning, with the text from apply behind the prefix.
  controller.apply_and_log(bar, "Main");
  log::set_sink(nullptr);
  ASSERT_EQ(sink->lines().size(), 1u);
  EXPECT_EQ(sink->lines()[0].level, log::Level::Warn);
  EXPECT_EQ(sink->lines()[0].message,
            "[window] failed to set chrome mode: unknown window chrome mode: Main");
}

}  // namespace
}  // namespace dravnel::app::shell
