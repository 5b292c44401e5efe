#pragma once
// The tray icon through AppIndicator (StatusNotifierItem). AppIndicator has no tooltip of its own
// (hosts that show one show the item's title) and reports no clicks on the icon: a click opens
// the menu, whose first item shows the window.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "utils/result.h"

namespace dravnel::platform::linux_desktop {

struct TraySettings {
  std::string id;
  std::string title;               // what hosts show on hovering the icon
  std::filesystem::path icon_png;  // the icon file; AppIndicator loads icons by file name
  std::vector<std::pair<std::string, std::string>> items;  // id, label
  std::function<void(const std::string& id)> on_item;      // main thread
};

class IndicatorTray {
 public:
  static Result<std::unique_ptr<IndicatorTray>> create(TraySettings settings);
  ~IndicatorTray();

 private:
  IndicatorTray() = default;
  struct State;
  std::unique_ptr<State> state_;
};

// Writes an RGBA image, scaled to `size` x `size` pixels, as a PNG file (0600, directory 0700).
Status write_rgba_png(const std::filesystem::path& file, const std::string& rgba, int width,
                      int height, int size);

}  // namespace dravnel::platform::linux_desktop
