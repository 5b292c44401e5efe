#pragma once
// The setup step: what the application does once the desktop's main loop is ready and before the
// window shows. The order and the stop on the first failure are decided here, without any desktop
// library; the desktop shell supplies each step.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app/setup/window_geometry.h"
#include "utils/result.h"

namespace dravnel::app::setup {

// The setup step's lines are part of the shell's log.
inline constexpr std::string_view kSetupLogTarget = "dravnel::app::shell";

// Every member is optional: a missing step is skipped, a missing sign-in check counts as no
// record stored.
struct SetupSteps {
  std::optional<std::filesystem::path> data_root;  // where legacy agent data is moved out of
  std::function<Status()> build_tray;
  std::function<void()> handle_launch_links;  // the dravnel:// links among the launch arguments
  std::function<void()> install_app_menu;
  std::function<Result<bool>()> has_stored_auth_token;
  std::function<Status(const WindowGeometry&)> build_main_window;
  std::function<void()> install_window_actions;
  std::function<void()> bind_window;  // hands the built window to the commands that use it
  std::function<void()> register_notification_delegate;
  std::function<void()> migrate_legacy_launch_agent;
  std::function<void()> show_window;
};

// In order: the legacy data migration (never fails), the tray, the launch links, the application
// menu, the window geometry from the stored sign-in (logged), the main window, its actions, the
// window binding, the notification delegate, the launch-agent migration, and showing the window.
// A failing tray or window stops the step with its error; nothing after it runs.
Status run_setup(const SetupSteps& steps);

}  // namespace dravnel::app::setup
