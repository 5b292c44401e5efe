#pragma once
// Picture attachments as data URLs for the composer's thumbnails. The path is any file the user
// chose; only its extension decides the type.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "utils/result.h"

namespace dravnel::workspace_files {

inline constexpr std::string_view kImageMissing = "Attachment image does not exist";
inline constexpr std::string_view kImageUnsupported = "Unsupported attachment image format";
inline constexpr std::string_view kImageTooLarge = "Attachment image is too large to preview";
inline constexpr std::size_t kMaxImageBytes = 20'971'520;

// Extension (ASCII lower case) to MIME type.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kImageTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"x-icon", "image/x-icon"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
}};

// The MIME type of a file name's extension (after its last "."; a name whose only "." is the
// first character has none), compared after ASCII lower-casing.
std::optional<std::string_view> image_mime_type(std::string_view file_name);

// "data:<mime>;base64,<content>" for the trimmed absolute path of a regular file of at most
// `max_bytes`.
Result<std::string> attachment_image_data_url(std::string_view file_path,
                                              std::size_t max_bytes = kMaxImageBytes);

}  // namespace dravnel::workspace_files
