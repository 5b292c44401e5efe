#pragma once
// The permission bits of a file (with set-id and sticky bits), as 0600 or 0700 read them.
#include <sys/stat.h>

#include <filesystem>

namespace dravnel::testing {

// Follows a link at `path`; 0 when nothing is there.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The link itself when `path` is one.
inline unsigned own_mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

}  // namespace dravnel::testing
