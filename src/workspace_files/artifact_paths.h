#pragma once
// The checks every artifact and application path passes before it is listed or opened.
//
// On this desktop an application is an installed desktop entry: a ".desktop" file that the
// desktop finds under its id in the XDG application folders. The page names it by the entry's
// path; any other file (a .desktop file the agent wrote into a workspace, a program, a command
// line) is refused, since a desktop entry's Exec line is a command.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/desktop_applications.h"
#include "utils/result.h"

namespace dravnel::workspace_files {

inline constexpr std::string_view kArtifactNotAbsolute = "Artifact path must be absolute";
inline constexpr std::string_view kArtifactNotFile = "Artifact path is not a file";
inline constexpr std::string_view kApplicationNotAbsolute = "Application path must be absolute";
// Kept in the wording of the shared texts: here an "app bundle" is an installed desktop entry.
inline constexpr std::string_view kNotAppBundle = "Application path is not an app bundle";
inline constexpr std::string_view kDesktopEntryExtension = "desktop";

// The canonical path of an existing regular file named by an absolute path. A resolution failure
// answers the OS error text.
Result<std::filesystem::path> check_artifact_path(std::string_view path);

struct InstalledApplication {
  std::filesystem::path entry;  // the canonical .desktop file
  std::string desktop_id;
};

// An absolute path that resolves to a regular file with the extension "desktop" (ASCII letters in
// any case) which the desktop has installed under an id.
Result<InstalledApplication> check_application_path(std::string_view path,
                                                     platform::DesktopApplications& desktop);

}  // namespace dravnel::workspace_files
