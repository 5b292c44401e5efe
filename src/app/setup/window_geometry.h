#pragma once
// The main window's first geometry: the large resizable window for a user with a stored sign-in,
// the small fixed sign-in window otherwise.
#include <string>

#include "utils/result.h"

namespace dravnel::app::setup {

struct WindowGeometry {
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = false;
  bool operator==(const WindowGeometry&) const = default;
};

inline constexpr WindowGeometry kSignedInGeometry{1200, 720, 760, 540, true};
inline constexpr WindowGeometry kSignInGeometry{640, 680, 640, 680, false};

// The first geometry from the stored-sign-in check: the large resizable window when a record is
// stored, the small fixed one when none is or the check failed (the failure is logged).
WindowGeometry initial_geometry(const Result<bool>& has_stored_token);

// "[setup] initial window geometry has_stored_token=… size=WxH min_size=WxH resizable=…"
std::string geometry_log_line(bool has_stored_token, const WindowGeometry& geometry);

}  // namespace dravnel::app::setup
