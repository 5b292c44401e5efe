/*
 * Switches a title bar between two button layouts. apply turns the mode text into a mode, looks up
 * the buttons and the container, and then records the layout it found, once, in saved_ under
 * mutex_. Main mode moves the buttons to the origins from compute_main_layout; login mode puts the
 * recorded values back. The first call that gets past the lookups must therefore meet the bar in
 * its original state.
 */
#include "app/shell/chrome_mode.h"

#include <algorithm>

#include "utils/log.h"

namespace dravnel::app::shell {
namespace {
constexpr std::string_view kLogTarget = "dravnel::app::shell::chrome_mode";
}

Result<ChromeMode> parse_chrome_mode(std::string_view mode) {
  if (mode == kChromeModeLogin) return ChromeMode::Login;
  if (mode == kChromeModeMain) return ChromeMode::Main;
  return fail(std::string(kUnknownChromeMode) + std::string(mode));
}

// Button i sits at x = 16 + i * spacing, centred in the 40-pixel strip: three heights of 20 with
// spacing 24 give (16,10), (40,10) and (64,10). A button taller than the strip is held at y = 0,
// where a height of 50 would otherwise give -5.
std::vector<Point> compute_main_layout(const std::vector<double>& button_heights, double spacing) {
  std::vector<Point> out;
  out.reserve(button_heights.size());
  for (std::size_t i = 0; i < button_heights.size(); ++i) {
    out.push_back({kLeftMargin + double(i) * spacing,
                   std::max((kHeaderHeight - button_heights[i]) / 2, 0.0)});
  }
  return out;
}

Status ChromeModeController::apply(TitleBar& bar, std::string_view mode_text) {
  const ChromeMode mode = TRY(parse_chrome_mode(mode_text));
  // Every lookup that can fail comes before the first change to the bar or to saved_. A missing
  // zoom button is not a failure.
  auto close = bar.button(TitleButton::Close);
  if (!close) return fail(std::string(kCloseButtonNotFound));
  auto minimize = bar.button(TitleButton::Minimize);
  if (!minimize) return fail(std::string(kMiniaturizeButtonNotFound));
  auto zoom = bar.button(TitleButton::Zoom);
  if (!bar.has_button_parent()) return fail(std::string(kCloseSuperviewNotFound));
  auto container = bar.container_height();
  if (!container) return fail(std::string(kTitlebarContainerNotFound));

  std::lock_guard lock(mutex_);
  if (!saved_) {
    saved_ = SavedLayout{zoom.has_value(), zoom ? zoom->origin : Point{}, *container,
                         bar.button_edge(), close->origin, minimize->origin};
  }

  if (mode == ChromeMode::Main) {
    if (zoom) bar.set_zoom_visible(true);
    bar.set_container_height(kHeaderHeight);
    bar.set_button_edge(ButtonEdge::Left);
    // Taken from where the buttons are now. The main layout keeps this distance (40 - 16 = 24), so
    // applying it again gives the same origins.
    const double spacing = minimize->origin.x - close->origin.x;
    std::vector<double> heights{close->height, minimize->height};
    if (zoom) heights.push_back(zoom->height);
    const auto origins = compute_main_layout(heights, spacing);
    bar.move_button(TitleButton::Close, origins[0]);
    bar.move_button(TitleButton::Minimize, origins[1]);
    if (zoom) bar.move_button(TitleButton::Zoom, origins[2]);
    return ok();
  }

  bar.set_container_height(saved_->container_height);
  bar.set_button_edge(saved_->edge);
  bar.move_button(TitleButton::Close, saved_->close);
  bar.move_button(TitleButton::Minimize, saved_->minimize);
  // A zoom button that was absent when the layout was saved has no recorded origin, so it is only
  // hidden.
  if (saved_->had_zoom && zoom) bar.move_button(TitleButton::Zoom, saved_->zoom);
  if (zoom) bar.set_zoom_visible(false);
  return ok();
}

void ChromeModeController::apply_and_log(TitleBar& bar, std::string_view mode) {
  if (auto st = apply(bar, mode); !st) log::warn(kLogTarget, "{}{}", kChromeModeFailedPrefix, st.error());
}

}  // namespace dravnel::app::shell
