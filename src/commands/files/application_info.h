#pragma once
// Names and icons of applications, through the process-wide cache. Names are cheap and asked once
// per application; icons are drawn only when wanted and not yet on disk, then kept as PNG files
// in the cache's icon folder across runs.
#include <atomic>
#include <filesystem>
#include <string_view>

#include "commands/files/application_cache.h"
#include "platform/desktop_applications.h"

namespace dravnel::commands::files {

inline constexpr std::string_view kFallbackApplicationName = "Application";
// Drawn at this size in pixels; the page scales it down.
inline constexpr int kApplicationIconSize = 64;

// Never fails: a name that cannot be had falls back to the entry's stem, then to
// kFallbackApplicationName; an icon that cannot be made leaves icon_path empty. An entry that has
// an icon is never replaced by one without (a concurrent loader that was first wins). No lock is
// held while the desktop is asked or files are written.
ApplicationInfo load_application_info(ArtifactApplicationCache& cache,
                                      const std::filesystem::path& application, bool want_icon,
                                      platform::DesktopApplications& desktop);

}  // namespace dravnel::commands::files
