#pragma once
// Showing a conversation's workspace folder in the file manager.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/opener.h"
#include "utils/result.h"
#include "vestomar/state.h"

namespace dravnel::workspace_files {

inline constexpr std::string_view kWorkspaceSessionNotFound = "Workspace session not found";
inline constexpr std::string_view kWorkspaceDirectoryMissing = "Workspace directory does not exist";
inline constexpr std::string_view kWorkspaceNotDirectory = "Workspace path is not a directory";

// The folder of a conversation: its workspace binding, else its working-directory binding; the
// managed sessions root without a conversation id. Each binding table is locked on its own and
// released before the next (the agent state's lock rule).
Result<std::filesystem::path> workspace_directory_of(vestomar::VestomarState& state,
                                                     const std::optional<std::string>& session_id);

// Looks the folder up, checks that it is a directory and has the opener show it. The opener's
// failure text is the error.
Status open_workspace_directory(vestomar::VestomarState& state,
                                const std::optional<std::string>& session_id,
                                platform::Opener& opener);

}  // namespace dravnel::workspace_files
