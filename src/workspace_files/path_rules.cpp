/*
 * Wraps POSIX path, directory and read calls so that their failures come back as values with a
 * text instead of through errno. The helpers share no state, and a descriptor handed in stays
 * owned by the caller. Paths are compared by component, never as plain text.
 */
#include "workspace_files/path_rules.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "utils/os_error.h"
#include "utils/text.h"
#include "utils/unique_fd.h"

namespace dravnel::workspace_files {
namespace fs = std::filesystem;

std::unexpected<Error> fail_because(std::string_view format, std::string_view cause) {
  return fail(fmt::format(fmt::runtime(format), cause));
}

bool is_within(const fs::path& root, const fs::path& path) {
  // For root "/a/b", the path "/a/b/c" uses up the root and is inside; "/a/bc" differs at "b" and
  // is not.
  auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  if (root_end == root.end()) return true;
  // A trailing separator of the root shows as one empty last element.
  return std::next(root_end) == root.end() && root_end->empty();
}

bool names_regular_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<fs::path> canonical_path(const fs::path& path) {
  // With a null buffer realpath allocates the result by malloc, so free has to release it.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return fail(last_os_error_text());
  return fs::path(resolved.get());
}

Result<std::string> path_result_text(const fs::path& path) {
  auto text = path_to_utf8(path);
  if (!text) return fail(std::string(kPathNotUtf8));
  return std::move(*text);
}

Result<std::vector<DirectoryName>> read_directory_names(int dir_fd) {
  // closedir closes the descriptor that fdopendir took, so it gets a copy.
  const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(last_os_error_text());
  struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  // The copy shares its read offset with dir_fd; without the rewind below, a second listing would
  // start where the first ended.
  std::unique_ptr<DIR, DirClose> dir(::fdopendir(copy));
  if (!dir) {
    // A failed fdopendir leaves the copy for us to close, and errno is saved before other calls
    // can change it.
    const int err = errno;
    UniqueFd closer(copy);
    return fail(os_error_text(err));
  }
  ::rewinddir(dir.get());
  std::vector<DirectoryName> names;
  for (;;) {
    // readdir returns null both at the end and on an error; only a cleared errno tells them apart
    // afterwards.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.push_back({std::string(name), entry->d_type});
  }
  if (errno != 0) return fail(last_os_error_text());
  return names;
}

Result<std::optional<std::string>> read_at_most(int fd, std::size_t limit, std::size_t expected) {
  std::string data = TRY(read_all(fd, limit, std::min(expected, limit)));
  if (data.size() > limit) return std::optional<std::string>();
  return std::optional<std::string>(std::move(data));
}

}  // namespace dravnel::workspace_files
