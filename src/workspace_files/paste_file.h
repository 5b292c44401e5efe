#pragma once
// Pasted content written as an attachment file: "<millis>_<sanitized name>" in the owner
// directory of a base directory.
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace dravnel::workspace_files {

inline constexpr std::string_view kDecodeFailed = "Failed to decode base64 data: {}";
inline constexpr std::string_view kCreateAttachmentsDirFailed = "Failed to create attachments dir: {}";
inline constexpr std::string_view kWriteFailed = "Failed to write file: {}";

// Every space, "/" and "\" replaced by "_"; nothing else changes.
std::string sanitize_upload_file_name(std::string_view name);

struct PasteRequest {
  std::string_view directory_path;  // the base directory, absolute
  std::string_view file_name;
  std::string_view file_data;       // canonical base64
  std::string_view owner_id;        // empty: the attachment root itself
  std::uint64_t now_millis = 0;
};

// Decodes the data, creates the owner directory and writes a new file there; answers its path.
// The file is created only when no entry of that name exists (never through a link); a write
// that fails part-way removes the file it created.
Result<std::string> upload_save_paste_file(const PasteRequest& request);

}  // namespace dravnel::workspace_files
