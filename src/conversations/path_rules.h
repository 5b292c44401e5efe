#pragma once
// Path comparisons for the decisions that separate the application's own folders from the user's.
// Components are compared, never texts, so "/a/bc" is not inside "/a/b".
#include <filesystem>
#include <string>

#include "utils/result.h"

namespace dravnel::conversations {

// The path with links, "." and ".." resolved (realpath); the failure is the OS error text.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);
// canonical_path, or the path as given when that fails.
std::filesystem::path canonical_or_given(const std::filesystem::path& path);

// `path` is `root` or lies below it, comparing component by component (an empty trailing
// component, as in "/a/b/", is ignored).
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& root);

// `path` is exactly one component below `parent`, and that component is neither "." nor "..".
bool is_direct_child(const std::filesystem::path& path, const std::filesystem::path& parent);

// A ".." component anywhere in the path as written.
bool has_parent_reference(const std::filesystem::path& path);

// The path as UTF-8 text, ill-formed bytes replaced by U+FFFD.
std::string path_string(const std::filesystem::path& path);

}  // namespace dravnel::conversations
