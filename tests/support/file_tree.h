#pragma once
// Small file-system helpers: folder listings, modification times, links and folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_mode.h"
#include "support/temp_dir.h"

namespace dravnel::testing {

// Entry names of a folder, sorted; empty when it cannot be listed.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename().native());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the modification time of `path` itself (a link is not followed).
inline void set_modified(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const timespec at{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
  const timespec times[2] = {at, at};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline std::filesystem::path make_link(const std::filesystem::path& target,
                                       const std::filesystem::path& link) {
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_symlink(target, link);
  return link;
}

inline std::filesystem::path make_dir(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace dravnel::testing
