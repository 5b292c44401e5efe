#include "utils/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "utils/os_error.h"
#include "utils/unique_fd.h"

namespace dravnel {
namespace {

std::unexpected<Error> fail_at(const std::filesystem::path& where, int errnum) {
  return fail(where.string() + ": " + os_error_text(errnum));
}

// Names in the directory open at `dir_fd` (without "." and ".."). The descriptor is duplicated
// because closedir closes the one fdopendir took.
Result<std::vector<std::string>> list_names(int dir_fd, const std::filesystem::path& where) {
  int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail_at(where, errno);
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    int err = errno;
    UniqueFd closer(copy);
    return fail_at(where, err);
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return fail_at(where, err);
  return names;
}

// Empties the directory open at `dir_fd`; `where` names it in error texts.
Status empty_directory(int dir_fd, const std::filesystem::path& where, int depth) {
  if (depth > kRemoveTreeMaxDepth) return fail(where.string() + ": " + std::string(kRemoveTreeTooDeep));
  auto names = TRY(list_names(dir_fd, where));
  for (const auto& name : names) {
    // Try the entry as a plain name first: files, links, sockets and FIFOs go with one call.
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR && errno != EPERM) return fail_at(where / name, errno);
    UniqueFd child(::openat(dir_fd, name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!child.valid()) {
      if (errno == ENOENT) continue;
      return fail_at(where / name, errno);
    }
    TRY(empty_directory(child.get(), where / name, depth + 1));
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return fail_at(where / name, errno);
  }
  return ok();
}

}  // namespace

Result<bool> remove_tree(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    return fail_at(path, errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(path.c_str()) != 0) {
      if (errno == ENOENT) return false;
      return fail_at(path, errno);
    }
    return true;
  }
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!dir.valid()) {
    // Replaced by a link (or a file) since the lstat: remove that instead, never its target.
    if (errno == ELOOP || errno == ENOTDIR) return remove_tree(path);
    if (errno == ENOENT) return false;
    return fail_at(path, errno);
  }
  TRY(empty_directory(dir.get(), path, 1));
  if (::rmdir(path.c_str()) != 0) {
    if (errno == ENOENT) return true;
    return fail_at(path, errno);
  }
  return true;
}

}  // namespace dravnel
