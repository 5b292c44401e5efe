#pragma once
// Recursive removal that never follows a symbolic link, even one swapped in during the walk.
//
// Every step works relative to an open directory descriptor (openat with O_NOFOLLOW, unlinkat), so
// a link met anywhere below the starting point is removed as a link and its target is untouched;
// a link given as the starting point is removed itself. Folders that hold user data (session
// directories, attachment folders, job folders) are removed only through this function.
#include <filesystem>

#include "utils/result.h"

namespace dravnel {

// Deepest folder nesting the walk enters; deeper trees fail with kRemoveTreeTooDeep and keep what
// was not yet removed (one descriptor is held per level).
inline constexpr int kRemoveTreeMaxDepth = 256;
inline constexpr std::string_view kRemoveTreeTooDeep = "directory tree is nested too deeply to remove";

// Removes `path` and everything below it. True when something was removed, false when nothing
// existed at `path`. A failure leaves the rest of the tree in place and names the OS error.
Result<bool> remove_tree(const std::filesystem::path& path);

}  // namespace dravnel
