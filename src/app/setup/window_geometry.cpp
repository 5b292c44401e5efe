/*
 * Turns the outcome of the sign-in check into one of two fixed geometries and formats the log line
 * that records the choice.
 */
#include "app/setup/window_geometry.h"

#include <fmt/format.h>

#include "app/setup/setup.h"
#include "utils/log.h"

namespace dravnel::app::setup {

WindowGeometry initial_geometry(const Result<bool>& has_stored_token) {
  if (!has_stored_token) {
    log::warn(kSetupLogTarget, "[setup] failed to inspect stored auth token: {}", has_stored_token.error());
    return kSignInGeometry;
  }
  return *has_stored_token ? kSignedInGeometry : kSignInGeometry;
}

// For the sign-in window the values read has_stored_token=false size=640x680 min_size=640x680
// resizable=false.
std::string geometry_log_line(bool has_stored_token, const WindowGeometry& g) {
  return fmt::format(
      "[setup] initial window geometry has_stored_token={} size={}x{} min_size={}x{} resizable={}",
      has_stored_token, g.width, g.height, g.min_width, g.min_height, g.resizable);
}

}  // namespace dravnel::app::setup
