#pragma once
// Deleting an attachment file, only inside its owner directory.
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace dravnel::workspace_files {

inline constexpr std::string_view kDeleteOutside = "Refusing to delete file outside .dravnel/attachments/";
inline constexpr std::string_view kDeleteFailed = "Failed to delete file: {}";

struct DeleteRequest {
  std::string_view directory_path;  // the base directory, absolute
  std::string_view file_path;
  std::optional<std::string_view> owner_id;  // absent: the attachment root itself
};

// True when a file was removed; false when there was nothing to remove (the file or the owner
// directory does not exist, or the path names a directory). The file is resolved and must lie
// inside the resolved owner directory, which must not be reached through a link below the base;
// the removal itself walks from the owner directory without following links. The owner
// directory stays, even when it becomes empty.
Result<bool> upload_delete_file(const DeleteRequest& request);

}  // namespace dravnel::workspace_files
