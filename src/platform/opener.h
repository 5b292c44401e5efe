#pragma once
// Hands URLs and files to the desktop: the default browser, the default application of a file,
// the file manager. Callers check what may be opened before they call.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace dravnel::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_url(std::string_view url) = 0;
  // `with` names an application (desktop id or executable); empty: the default one.
  virtual Status open_path(const std::filesystem::path& path, std::string_view with = {}) = 0;
  // Shows the item selected in its folder.
  virtual Status reveal(const std::filesystem::path& path) = 0;
  // Shows a folder in the file manager.
  virtual Status show_folder(const std::filesystem::path& dir) = 0;
  // Lets the user pick the application in the desktop's "open with" chooser where the desktop
  // offers one; elsewhere the file opens with its default application.
  virtual Status open_with_chooser(const std::filesystem::path& path) = 0;
};

}  // namespace dravnel::platform
