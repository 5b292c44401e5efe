#pragma once
// Confinement of listings and reads to a workspace directory. A target passes two tests: the
// path test (the relative path is relative and has no ".." component; made before the file system
// is touched) and the resolution test (the resolved target is the resolved workspace or lies
// below it, so a link inside the workspace that leads out is refused). The target is then opened
// by its resolved path and what was opened is checked again, so a link swapped in after the
// resolution test cannot lead out either.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"
#include "utils/unique_fd.h"

namespace dravnel::workspace_files {

inline constexpr std::string_view kOutsideWorkspace = "Path is outside the workspace directory";

struct WorkspaceTarget {
  std::filesystem::path directory;  // the workspace directory, trimmed
  std::filesystem::path relative;   // the trimmed relative path without "." and empty components
  std::filesystem::path target;     // directory joined with relative
};

// Trims `directory` and `path` (Unicode white space), refuses NUL bytes and applies the path test.
Result<WorkspaceTarget> workspace_target(std::string_view directory,
                                         std::optional<std::string_view> path);

// The resolution test for an existing target: its canonical path, or kOutsideWorkspace. The error
// of a resolution that fails is the OS error text.
struct ResolvedTarget {
  std::filesystem::path root;    // the canonical workspace directory
  std::filesystem::path target;  // the canonical target
};
Result<ResolvedTarget> resolve_inside_workspace(const WorkspaceTarget& target);

struct OpenError {
  int errnum = 0;       // the OS error of the open, 0 when the opened file lies outside
  std::string message;  // the OS error text, or kOutsideWorkspace
};

// Opens the resolved target (`flags` plus O_CLOEXEC and O_NOFOLLOW) and checks that the opened
// file is still inside the workspace.
std::expected<UniqueFd, OpenError> open_inside_workspace(const ResolvedTarget& resolved, int flags);

}  // namespace dravnel::workspace_files
