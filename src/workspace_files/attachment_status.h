#pragma once
// Whether attachment files that a draft or a message names are still there.
#include <string>
#include <string_view>
#include <vector>

namespace dravnel::workspace_files {

inline constexpr std::string_view kAttachmentAvailable = "available";
inline constexpr std::string_view kAttachmentMissing = "missing";
inline constexpr std::string_view kAttachmentUnreadable = "unreadable";

struct AttachmentPathStatus {
  std::string path;  // exactly as given
  std::string_view status;
};

// One status per path, in order, following links: a regular file is "available"; anything else
// that exists, a missing path, a path below a file or a path with a NUL byte is "missing"; a
// status that cannot be read for another reason (permission) is "unreadable".
std::vector<AttachmentPathStatus> check_attachment_paths(const std::vector<std::string>& paths);

}  // namespace dravnel::workspace_files
