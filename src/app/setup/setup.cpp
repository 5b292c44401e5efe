/*
 * Runs the supplied steps one after another on the calling thread, with the result of the sign-in
 * check choosing the geometry that the window step receives. Only the tray and window steps can
 * end the run early.
 */
#include "app/setup/setup.h"

#include "app/setup/legacy_migration.h"
#include "utils/log.h"

namespace dravnel::app::setup {
namespace {

void run_if_given(const std::function<void()>& step) {
  if (step) step();
}

// A std::function returning Status would also convert to the void overload; the exact match picks
// this one, so the error reaches TRY.
Status run_if_given(const std::function<Status()>& step) { return step ? step() : ok(); }

}  // namespace

Status run_setup(const SetupSteps& steps) {
  if (steps.data_root) run_legacy_migration(*steps.data_root);
  TRY(run_if_given(steps.build_tray));
  run_if_given(steps.handle_launch_links);
  run_if_given(steps.install_app_menu);

  const Result<bool> stored =
      steps.has_stored_auth_token ? steps.has_stored_auth_token() : Result<bool>(false);
  const WindowGeometry geometry = initial_geometry(stored);
  log::info(kSetupLogTarget, "{}", geometry_log_line(stored.value_or(false), geometry));
  if (steps.build_main_window) TRY(steps.build_main_window(geometry));
  run_if_given(steps.install_window_actions);
  run_if_given(steps.bind_window);

  run_if_given(steps.register_notification_delegate);
  run_if_given(steps.migrate_legacy_launch_agent);
  run_if_given(steps.show_window);
  return ok();
}

}  // namespace dravnel::app::setup
