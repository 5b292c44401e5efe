#pragma once
// Path rules shared by the attachment and workspace commands.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace dravnel::workspace_files {

inline constexpr std::string_view kPathNotUtf8 = "Path contains invalid UTF-8";

// A failure whose text is `format` with its "{}" filled by `cause`.
std::unexpected<Error> fail_because(std::string_view format, std::string_view cause);

// Whether `path` is `root` or lies below it, compared component by component: "/a/bc" is not
// inside "/a/b". Both are expected in canonical form.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& path);

// Whether `path` names a regular file, links followed.
bool names_regular_file(const std::filesystem::path& path);

// The canonical path (links, "." and ".." resolved); the error is the OS error text.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// A path as text for the page; kPathNotUtf8 when it is not valid UTF-8.
Result<std::string> path_result_text(const std::filesystem::path& path);

struct DirectoryName {
  std::string name;
  unsigned char type;  // the dirent type (DT_DIR, DT_LNK, ...; DT_UNKNOWN where the file system has none)
};

// The entries of the directory open at `dir_fd`, without "." and "..", in the order the file
// system gives them. The descriptor stays open and usable. The error is the OS error text.
Result<std::vector<DirectoryName>> read_directory_names(int dir_fd);

// Reads from the current offset to the end, but never more than `limit` bytes: nullopt when the
// file holds more. `expected` sizes the buffer. The error is the OS error text.
Result<std::optional<std::string>> read_at_most(int fd, std::size_t limit, std::size_t expected = 0);

}  // namespace dravnel::workspace_files
