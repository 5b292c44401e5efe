#pragma once
// DesktopApplications through GIO: content types from the shared MIME database, the applications
// of a type and its default from the desktop entries and mimeapps.list files of the XDG folders,
// names from the entries, icons through the GTK icon theme.
//
// GTK belongs to the main thread: icons are drawn there (g_main_context_invoke on the default
// context) while the caller waits, at most kIconDrawWait. Where no main loop runs (tests, tools)
// the caller's thread acquires the context and draws itself. Without a display the icon theme is
// a private one (hicolor and the XDG icon folders) instead of the user's.
#include <chrono>

#include "platform/desktop_applications.h"

namespace dravnel::platform::linux_desktop {

inline constexpr std::chrono::seconds kIconDrawWait{10};

class GioDesktopApplications final : public DesktopApplications {
 public:
  Handlers applications_for(const std::filesystem::path& file) override;
  std::optional<std::string> display_name(const std::filesystem::path& entry) override;
  std::optional<std::string> icon_png(const std::filesystem::path& entry, int size) override;
  std::optional<std::string> installed_id(const std::filesystem::path& entry) override;
};

}  // namespace dravnel::platform::linux_desktop
