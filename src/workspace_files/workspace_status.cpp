/*
 * Classifies a folder by asking for its status and then opening it for reading, because a folder's
 * status can be available while its listing is refused.
 */
#include "workspace_files/workspace_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "utils/text.h"
#include "utils/unique_fd.h"

namespace dravnel::workspace_files {
namespace {

bool is_permission_error(int err) { return err == EACCES || err == EPERM; }

}  // namespace

std::string_view check_workspace_directory(std::string_view path) {
  const std::string trimmed(trim_unicode(path));
  // An embedded NUL would end the path early at c_str() and test a different folder.
  if (trimmed.empty() || trimmed.find('\0') != std::string::npos) return kWorkspaceMissing;
  struct stat st {};
  if (::stat(trimmed.c_str(), &st) != 0)
    return is_permission_error(errno) ? kWorkspacePermissionDenied : kWorkspaceMissing;
  if (!S_ISDIR(st.st_mode)) return kWorkspaceMissing;
  UniqueFd dir(::open(trimmed.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) return kWorkspaceAvailable;
  // The folder may have vanished or been replaced since the stat, which counts as missing.
  return errno == ENOENT || errno == ENOTDIR ? kWorkspaceMissing : kWorkspacePermissionDenied;
}

}  // namespace dravnel::workspace_files
