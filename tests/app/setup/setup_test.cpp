/*
 * Checks the startup sequence: initial_geometry picks the window size from the result of the
 * stored sign-in check, and run_setup calls the SetupSteps callbacks in a fixed order.
 * RecordedSetup supplies callbacks that append their names to one list, so tests can compare whole
 * call sequences and make the tray or the window fail on demand. The last tests leave steps unset,
 * and set data_root to see that legacy data moves before the tray is built.
 */
#include "app/setup/setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "utils/log.h"
#include "utils/log_memory.h"

namespace dravnel::app::setup {
namespace {
namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

TEST(WindowGeometry, FollowsTheStoredSignIn) {
  struct Case {
    const char* name;
    // Three states matter here: true, false and an error. The error must give the same window as
    // false.
    Result<bool> stored;
    WindowGeometry want;
  };
  // The numbers are width, height, minimum width and minimum height, then the resizable flag. The
  // fixed window has its minimum equal to its size, 640x680.
  const std::vector<Case> cases = {
      {"record stored: large and resizable", true, {1200, 720, 760, 540, true}},
      {"no record: small and fixed", false, {640, 680, 640, 680, false}},
      {"check failed: small and fixed", fail("keyring locked"), {640, 680, 640, 680, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(initial_geometry(c.stored), c.want);
  }
}

TEST(WindowGeometry, FailedCheckIsLoggedAndTheLineNamesTheGeometry) {
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink, log::Level::Debug);
  // The returned geometry is covered by the table above; this call is made for its log line, which
  // must carry the error text of the failed check.
  initial_geometry(fail("keyring locked"));
  log::set_sink(nullptr);
  EXPECT_TRUE(sink->contains("[setup] failed to inspect stored auth token: keyring locked"));
  EXPECT_EQ(geometry_log_line(true, kSignedInGeometry),
            "[setup] initial window geometry has_stored_token=true size=1200x720 "
            "min_size=760x540 resizable=true");
}

// Every step recorded by name; the tray and the window fail when told to.
struct RecordedSetup {
  Calls calls;
  // Stays empty until the window step runs, and is filled even when that step then fails.
  std::optional<WindowGeometry> built_with;
  std::optional<std::string> tray_fails;
  std::optional<std::string> window_fails;
  Result<bool> stored = true;

  // The name is captured by value because the callback outlives this call.
  std::function<void()> record(std::string name) {
    return [this, name] { calls.push_back(name); };
  }

  // The callbacks capture this, so the RecordedSetup must outlive the steps it hands out and must
  // not be moved meanwhile.
  SetupSteps steps() {
    SetupSteps s;
    s.build_tray = [this]() -> Status {
      // Recorded before the failure is returned, so a failing step still shows up as the last
      // entry in calls.
      calls.push_back("tray");
      if (tray_fails) return fail(*tray_fails);
      return ok();
    };
    s.handle_launch_links = record("links");
    s.install_app_menu = record("menu");
    s.has_stored_auth_token = [this] {
      calls.push_back("stored?");
      return stored;
    };
    s.build_main_window = [this](const WindowGeometry& geometry) -> Status {
      calls.push_back("window");
      built_with = geometry;
      if (window_fails) return fail(*window_fails);
      return ok();
    };
    s.install_window_actions = record("actions");
    s.bind_window = record("bind");
    s.register_notification_delegate = record("notifications");
    s.migrate_legacy_launch_agent = record("launch agent");
    s.show_window = record("show");
    return s;
  }
};

// The sign-in check has to come before the window, whose geometry depends on it, and the window is
// shown last, after its actions and bindings are in place.
TEST(SetupStep, RunsEveryStepInOrderAndBuildsTheWindowWithTheStoredSignInsGeometry) {
  RecordedSetup setup;
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink, log::Level::Info);
  auto done = run_setup(setup.steps());
  log::set_sink(nullptr);

  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(setup.calls, (Calls{"tray", "links", "menu", "stored?", "window", "actions", "bind",
                                "notifications", "launch agent", "show"}));
  EXPECT_EQ(setup.built_with, kSignedInGeometry);
  EXPECT_TRUE(sink->contains(geometry_log_line(true, kSignedInGeometry)));
}

// Of the callbacks only these two return a Status that can end the sequence; a failed sign-in
// check merely selects the small window. The expected calls end with the failing step, so nothing
// after it may run.
TEST(SetupStep, AFailingTrayOrWindowStopsTheStepWithItsError) {
  struct Case {
    const char* name;
    std::optional<std::string> tray_fails;
    std::optional<std::string> window_fails;
    Calls want_calls;
  };
  const std::vector<Case> cases = {
      {"tray", "no tray host", std::nullopt, {"tray"}},
      {"window", std::nullopt, "failed to create the main window",
       {"tray", "links", "menu", "stored?", "window"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedSetup setup;
    setup.tray_fails = c.tray_fails;
    setup.window_fails = c.window_fails;
    auto done = run_setup(setup.steps());
    ASSERT_FALSE(done);
    // Each row sets exactly one of the two errors, and it must come back unchanged.
    EXPECT_EQ(done.error(), c.tray_fails ? *c.tray_fails : *c.window_fails);
    EXPECT_EQ(setup.calls, c.want_calls);
  }
}

TEST(SetupStep, MissingStepsAreSkippedAndAMissingSignInCheckMeansTheSignInWindow) {
  RecordedSetup setup;
  SetupSteps steps;
  // The SetupSteps here is a temporary, but the copied callback points at setup, which lives to
  // the end of the test.
  steps.build_main_window = setup.steps().build_main_window;
  steps.show_window = setup.record("show");
  ASSERT_TRUE(run_setup(steps));
  EXPECT_EQ(setup.calls, (Calls{"window", "show"}));
  // With no check to call, the user counts as signed out.
  EXPECT_EQ(setup.built_with, kSignInGeometry);
}

TEST(SetupStep, LegacyDataMovesBeforeTheTrayIsBuilt) {
  testing::TempDir home;
  const fs::path root = home / ".dravnel";
  home.write(".dravnel/config.toml", "x");
  RecordedSetup setup;
  auto steps = setup.steps();
  steps.data_root = root;
  bool moved_before_tray = false;
  // Replaces the recorded tray step with one that looks at the disk at the moment it runs. Looking
  // only after run_setup returned would show that the file moved, but not that it moved first.
  steps.build_tray = [&]() -> Status {
    moved_before_tray = fs::exists(root / ".vestomar" / "config.toml");
    return ok();
  };
  ASSERT_TRUE(run_setup(steps));
  EXPECT_TRUE(moved_before_tray);
  EXPECT_FALSE(fs::exists(root / "config.toml"));
}

}  // namespace
}  // namespace dravnel::app::setup
