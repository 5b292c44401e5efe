#pragma once
// Promotion of an attachment: a file that lies below some ".dravnel/attachments" folder is copied
// into a conversation's owner directory, reusing an identical file of the same name and numbering
// the name ("-2", "-3", ...) past files that differ.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace dravnel::workspace_files {

inline constexpr std::string_view kSourceMissing = "Source attachment file does not exist";
inline constexpr std::string_view kResolveFileFailed = "Failed to resolve file path: {}";
inline constexpr std::string_view kCopyOutside = "Refusing to copy file outside .dravnel/attachments/";
inline constexpr std::string_view kResolveAttachmentsDirFailed = "Failed to resolve attachments dir: {}";
inline constexpr std::string_view kOpenUploadFailed = "Failed to open upload: {}";
inline constexpr std::string_view kReadUploadFailed = "Failed to read upload: {}";
inline constexpr std::string_view kCopyFailed = "Failed to copy upload file: {}";
inline constexpr std::string_view kFallbackUploadName = "upload.bin";
inline constexpr std::string_view kFallbackUploadStem = "upload";
inline constexpr std::size_t kCompareStepBytes = 8192;

// Whether the canonical path has a component ".dravnel" directly followed by "attachments".
bool has_attachments_pair(const std::filesystem::path& canonical);

// Whether `file` lies inside `directory` once both are resolved (the directory counts as inside
// itself). Errors: kResolveAttachmentsDirFailed, kResolveFileFailed.
Result<bool> is_inside_attachments_dir(const std::filesystem::path& file,
                                       const std::filesystem::path& directory);

// Compares two open regular files in steps of kCompareStepBytes, from their start (the
// descriptors' offsets are not used). Errors: the status error's own text, kReadUploadFailed.
Result<bool> files_have_same_content(int first, int second);

// The n-th name tried for `name` (n = 1 is the name itself): "stem-n.ext", or "stem-n" without
// an extension. A name whose only "." is its first character is its own stem; "name." has an
// empty extension and gives "name-2.".
std::string copy_candidate_name(std::string_view name, std::uint64_t n);

struct CopyRequest {
  std::string_view directory_path;  // the base directory, absolute
  std::string_view file_path;       // the file to promote
  std::string_view owner_id;
};

// Answers the path of the file in the owner directory: `file_path` unchanged when it already lies
// there, an existing identical file, or a new copy (content and permission bits). Destinations
// are created only where no entry exists, so nothing is written through a link; entries that are
// not regular files count as taken.
Result<std::string> upload_copy_file_to_directory(const CopyRequest& request);

}  // namespace dravnel::workspace_files
