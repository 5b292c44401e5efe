#pragma once
// One level of a workspace folder for the file tree beside the conversation.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::workspace_files {

inline constexpr std::string_view kNotADirectory = "Path is not a directory";
inline constexpr std::string_view kDirectoryPermissionDenied = "Workspace directory permission denied";
inline constexpr std::string_view kReadFailed = "Failed to read {}: {}";
inline constexpr std::string_view kEntryTypeDirectory = "directory";
inline constexpr std::string_view kEntryTypeFile = "file";

// Names the interface hides (names beginning with "." are hidden too). Case-sensitive.
inline constexpr std::array<std::string_view, 12> kIgnoredNames = {
    ".git", "node_modules", "__pycache__", ".venv", "venv", ".env",
    ".DS_Store", "target", "dist", "build", ".next", ".nuxt"};

struct DirectoryEntry {
  std::string name;      // "" when the name is not valid UTF-8
  std::string path;      // relative to the workspace directory, "/" between components
  bool is_directory = false;  // following links: a link to a folder is a folder
  bool ignored = false;
  bool is_symlink = false;    // the entry itself is a link (the tree does not descend into it)
};

// A valid UTF-8 name that begins with "." or is one of kIgnoredNames.
bool is_ignored_name(std::string_view name);

// Folders before everything else, then the names as raw bytes (a prefix first), then the paths.
bool compare_directory_entries(const DirectoryEntry& a, const DirectoryEntry& b);

// The entries of `directory` joined with `path` (absent or blank: the workspace itself), sorted.
// A target that does not exist gives an empty list. Refused: a path that is absolute or has a
// ".." component, and a target that resolves outside the workspace.
Result<std::vector<DirectoryEntry>> directory_file_list(std::string_view directory,
                                                        std::optional<std::string_view> path);

// {name, path, type, ignored, isSymlink}
OrderedJson to_json(const DirectoryEntry& entry);

}  // namespace dravnel::workspace_files
