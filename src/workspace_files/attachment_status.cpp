/*
 * Calls stat on each path and sorts the outcome into three states, starting from "missing" and
 * changing it only on other evidence.
 */
#include "workspace_files/attachment_status.h"

#include <sys/stat.h>

#include <cerrno>

namespace dravnel::workspace_files {

std::vector<AttachmentPathStatus> check_attachment_paths(const std::vector<std::string>& paths) {
  std::vector<AttachmentPathStatus> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    std::string_view status = kAttachmentMissing;
    struct stat st {};
    // stat would stop at the NUL and report on a different, shorter path.
    if (path.find('\0') != std::string::npos) {
      status = kAttachmentMissing;
    } else if (::stat(path.c_str(), &st) == 0) {
      status = S_ISREG(st.st_mode) ? kAttachmentAvailable : kAttachmentMissing;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      status = kAttachmentUnreadable;
    }
    out.push_back({path, status});
  }
  return out;
}

}  // namespace dravnel::workspace_files
