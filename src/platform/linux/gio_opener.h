#pragma once
// Opener through GIO: URLs and files go to the desktop's default handlers; reveal asks the file
// manager over D-Bus (org.freedesktop.FileManager1) and falls back to opening the folder.
#include "platform/opener.h"

namespace dravnel::platform::linux_desktop {

class GioOpener final : public Opener {
 public:
  Status open_url(std::string_view url) override;
  Status open_path(const std::filesystem::path& path, std::string_view with) override;
  Status reveal(const std::filesystem::path& path) override;
};

}  // namespace dravnel::platform::linux_desktop
