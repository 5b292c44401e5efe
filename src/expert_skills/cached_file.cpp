/*
 * Reaches a file by walking down from the root one directory at a time, holding a descriptor for
 * the directory reached so far and opening the next name relative to it. The file is then judged
 * by its own descriptor, and only after that are its bytes read. The plain reader runs the same
 * walk and drops the mode.
 */
#include "expert_skills/cached_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "expert_skills/names.h"
#include "utils/os_error.h"
#include "utils/unique_fd.h"

namespace dravnel::expert_skills {

Result<CachedFileContent> read_cached_file_with_mode(const std::filesystem::path& root,
                                                     std::string_view relative,
                                                     std::uint64_t limit) {
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return fail(std::string(kUnsafeCacheRoot));
  const auto components = relative_components(relative);
  // At least one component is needed: the loop leaves the last one for the file open, which takes
  // it with back().
  if (!components || components->empty()) return fail(std::string(kUnsafeCachePath));

  for (std::size_t i = 0; i < components->size(); ++i) {
    const std::string name((*components)[i]);
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(last_os_error_text());
    }
    // The stat does not follow links, so a link gets its own error here instead of the system's
    // text from the open.
    if (S_ISLNK(st.st_mode)) return fail(std::string(kCacheLinksForbidden));
    // For "a/b/c", a and b are opened as directories, while c is only checked for being a link.
    if (i + 1 == components->size()) break;
    UniqueFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return fail(last_os_error_text());
    dir = std::move(next);
  }

  // O_NONBLOCK: a FIFO placed where a file belongs must not hang the open; the type check below
  // refuses it. Regular files ignore the flag.
  const std::string file_name(components->back());
  UniqueFd file(::openat(dir.get(), file_name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    // The name can become a link after the stat above; the open then fails with ELOOP and reports
    // the same error.
    if (errno == ELOOP) return fail(std::string(kCacheLinksForbidden));
    return fail(last_os_error_text());
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(last_os_error_text());
  // Size and type come from the open descriptor, so they describe the file that is read even if
  // the name is replaced. A file of exactly `limit` bytes passes.
  if (!S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > limit) {
    return fail(std::string(kInvalidCachedFile));
  }

  CachedFileContent content;
  // Drops the file type and keeps the permissions with the setuid, setgid and sticky bits.
  content.mode = st.st_mode & 07777;
  // One byte past the limit tells a file that grew while read.
  content.bytes = TRY(read_all(file.get(), std::size_t(limit), std::size_t(st.st_size)));
  if (content.bytes.size() > limit) return fail(std::string(kCachedFileTooLarge));
  return content;
}

Result<std::string> read_cached_file(const std::filesystem::path& root, std::string_view relative,
                                     std::uint64_t limit) {
  auto content = TRY(read_cached_file_with_mode(root, relative, limit));
  return std::move(content.bytes);
}

}  // namespace dravnel::expert_skills
