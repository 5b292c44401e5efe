/*
 * Wraps file-system calls so that a failure comes back as a Status or Result carrying the system's
 * text. The checks rest on lstat, which judges the last component of a path itself and not what a
 * link there points to. Creation and removal build on these checks, and the marker and rename
 * helpers are the steps from which a publish transaction is made.
 */
#include "expert_skills/shared_dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "utils/log.h"
#include "utils/os_error.h"
#include "utils/paths.h"
#include "utils/unique_fd.h"

namespace dravnel::expert_skills {

Result<std::optional<struct stat>> examine_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return std::optional<struct stat>(st);
  // ENOTDIR means that a parent of the path is not a directory, so nothing can exist there and it
  // counts as absent.
  if (errno == ENOENT || errno == ENOTDIR) return std::optional<struct stat>();
  return fail(last_os_error_text());
}

// Absence is an error here; callers that allow it ask examine_no_follow first.
Status require_shared_directory(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(last_os_error_text());
  if (!S_ISDIR(st.st_mode)) return fail(std::string(kSharedDirectoryIsLink));
  return ok();
}

Status create_shared_dirs(const std::filesystem::path& dir) {
  if (std::error_code ec = paths::create_private_dirs(dir, kSharedDirectoryMode)) {
    return fail(error_code_text(ec));
  }
  return ok();
}

Status ensure_shared_directory(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows links, so a link to an existing directory skips the creation and is then refused
  // by the lstat check below.
  if (::stat(path.c_str(), &st) != 0) TRY(create_shared_dirs(path));
  return require_shared_directory(path);
}

Status remove_path(const std::filesystem::path& path) {
  const auto found = TRY(examine_no_follow(path));
  if (!found) return ok();
  std::error_code ec;
  // Under lstat a link to a directory is not a directory, so it goes as a single entry and its
  // target stays.
  if (S_ISDIR(found->st_mode)) {
    std::filesystem::remove_all(path, ec);
  } else {
    std::filesystem::remove(path, ec);
  }
  if (ec) return fail(error_code_text(ec));
  return ok();
}

Result<std::vector<std::string>> list_directory(const std::filesystem::path& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) return fail(last_os_error_text());
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared first.
  errno = 0;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Saved before closedir can overwrite it.
  const int read_error = errno;
  ::closedir(handle);
  if (read_error) return fail(os_error_text(read_error));
  // readdir gives no fixed order; sorting makes the callers' choices repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Returns nothing, so a failed cleanup cannot replace the Status a caller is about to return.
void remove_path_quietly(const std::filesystem::path& path) {
  // A leftover only matters to the next run, which sweeps it; the log says why it stayed.
  if (auto removed = remove_path(path); !removed) {
    log::warn("dravnel::expert_skills", "[skills] leftover not removed path={} error={}", path.string(),
              removed.error());
  }
}

// An existing file at `to` is replaced, but a directory there that is not empty makes the rename
// fail, as does a target on another file system.
Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return ok();
}

Status create_empty_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd.valid()) return fail(last_os_error_text());
  // The file is flushed first and its directory entry last. The explicit close lets a close error
  // be reported.
  TRY(sync_file(fd.get()));
  TRY(fd.close());
  return flush_directory(path.parent_path());
}

}  // namespace dravnel::expert_skills
