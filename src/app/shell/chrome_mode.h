#pragma once
// The two title-bar looks of the main window. "main": the close, minimize and zoom buttons sit in
// a 40-pixel strip at the top, from 16 pixels off the left edge with the system's spacing, and
// vertically centred; "login": the layout the window had before any change (saved once per
// process), with the zoom button hidden. The arithmetic and the saved-once state run against the
// TitleBar interface, which the GTK window implements. The desktop's own layout may keep the
// buttons at the window's right edge, so the edge the origins count from is part of a layout:
// restored, the buttons stay at that edge whatever the window's width has become since.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace dravnel::app::shell {

inline constexpr std::string_view kChromeModeLogin = "login";
inline constexpr std::string_view kChromeModeMain = "main";
inline constexpr double kHeaderHeight = 40;
inline constexpr double kLeftMargin = 16;

inline constexpr std::string_view kUnknownChromeMode = "unknown window chrome mode: ";
inline constexpr std::string_view kCloseButtonNotFound = "close button not found";
inline constexpr std::string_view kMiniaturizeButtonNotFound = "miniaturize button not found";
inline constexpr std::string_view kCloseSuperviewNotFound = "close superview not found";
inline constexpr std::string_view kTitlebarContainerNotFound = "titlebar container not found";
inline constexpr std::string_view kChromeModeFailedPrefix = "[window] failed to set chrome mode: ";

enum class ChromeMode { Login, Main };
enum class TitleButton { Close, Minimize, Zoom };
// The edge of the window from which the buttons' holder is placed (its x origins count from the
// holder's left side either way).
enum class ButtonEdge { Left, Right };

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};
struct ButtonFrame {
  Point origin;
  double height = 0;
};

// The native title-bar parts of one window, in the window's coordinates (y grows downwards; the
// container's top edge is at y = 0 of the window).
class TitleBar {
 public:
  virtual ~TitleBar() = default;
  virtual std::optional<ButtonFrame> button(TitleButton which) = 0;  // nullopt: no such button
  virtual bool has_button_parent() = 0;                              // the buttons' holder
  virtual std::optional<double> container_height() = 0;             // nullopt: no container
  virtual void set_container_height(double height) = 0;
  virtual ButtonEdge button_edge() = 0;
  virtual void set_button_edge(ButtonEdge edge) = 0;
  virtual void move_button(TitleButton which, Point origin) = 0;
  virtual void set_zoom_visible(bool visible) = 0;
};

// Exactly "login" or "main".
Result<ChromeMode> parse_chrome_mode(std::string_view mode);

// Origins for the buttons present (close, minimize, then zoom), given their heights and the
// spacing between close and minimize.
std::vector<Point> compute_main_layout(const std::vector<double>& button_heights, double spacing);

class ChromeModeController {
 public:
  // Applies `mode`; a failure leaves what was already done and gives the text to log.
  Status apply(TitleBar& bar, std::string_view mode);
  // apply(), logging a failure at warn level with the "[window] failed to set chrome mode: "
  // prefix.
  void apply_and_log(TitleBar& bar, std::string_view mode);

 private:
  struct SavedLayout {
    bool had_zoom = false;
    Point zoom;
    double container_height = 0;
    ButtonEdge edge = ButtonEdge::Left;
    Point close;
    Point minimize;
  };
  std::mutex mutex_;
  std::optional<SavedLayout> saved_;
};

}  // namespace dravnel::app::shell
