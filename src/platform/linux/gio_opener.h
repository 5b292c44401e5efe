#pragma once
// Opener through GIO: URLs and files go to the desktop's default handlers; reveal asks the file
// manager over D-Bus (org.freedesktop.FileManager1) and falls back to opening the folder.
// Opening a file "with" an application names an installed application by its desktop id
// ("org.gnome.TextEditor.desktop"): the name comes from the page, so it is never taken as a
// command line to run.
#include <string_view>

#include "platform/opener.h"

namespace dravnel::platform::linux_desktop {

inline constexpr std::string_view kUnknownApplication = "No installed application named ";

class GioOpener final : public Opener {
 public:
  Status open_url(std::string_view url) override;
  Status open_path(const std::filesystem::path& path, std::string_view with) override;
  Status reveal(const std::filesystem::path& path) override;
};

}  // namespace dravnel::platform::linux_desktop
