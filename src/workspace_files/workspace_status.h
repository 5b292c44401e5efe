#pragma once
// Whether a chosen workspace folder still exists and may be read.
#include <string_view>

namespace dravnel::workspace_files {

inline constexpr std::string_view kWorkspaceMissing = "missing";
inline constexpr std::string_view kWorkspacePermissionDenied = "permissionDenied";
inline constexpr std::string_view kWorkspaceAvailable = "available";

// "available" for a folder that can be listed, "permissionDenied" when its status or listing is
// refused, "missing" for everything else (blank input, a file, a missing path). Never fails.
std::string_view check_workspace_directory(std::string_view path);

}  // namespace dravnel::workspace_files
