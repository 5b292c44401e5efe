#pragma once
// Opener through GIO: URLs and files go to the desktop's default handlers; reveal and show_folder
// ask the file manager over D-Bus (org.freedesktop.FileManager1) and fall back to opening the
// folder; the "open with" chooser is the desktop portal's (org.freedesktop.portal.OpenURI with
// "ask"), else the default application. Executable files and desktop entries (by name, by
// content type or by their execute bits) are never handed to a default application: a desktop
// entry is a command line, and a launcher would run it. Every program GIO starts is reaped by it.
// Opening a file "with" an application names an installed application by its desktop id
// ("org.gnome.TextEditor.desktop"): the name comes from the page, so it is never taken as a
// command line to run.
#include <string_view>

#include "platform/opener.h"

namespace dravnel::platform::linux_desktop {

inline constexpr std::string_view kUnknownApplication = "No installed application named ";
inline constexpr std::string_view kDefaultOpenRefused =
    "Executable files and desktop entries are not opened with their default application";

// kDefaultOpenRefused for a path that must not go to a default application; ok otherwise
// (folders included).
Status check_default_open(const std::filesystem::path& path);

class GioOpener final : public Opener {
 public:
  Status open_url(std::string_view url) override;
  Status open_path(const std::filesystem::path& path, std::string_view with) override;
  Status reveal(const std::filesystem::path& path) override;
  Status show_folder(const std::filesystem::path& dir) override;
  Status open_with_chooser(const std::filesystem::path& path) override;
};

}  // namespace dravnel::platform::linux_desktop
