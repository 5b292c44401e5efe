#pragma once
// Reading one workspace file whole, for the interface's file views.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::workspace_files {

inline constexpr std::string_view kFileNotFound = "File not found";
inline constexpr std::string_view kNotAFile = "Path is not a file";
inline constexpr std::string_view kPermissionDenied = "Permission denied";
inline constexpr std::string_view kFileTooLarge = "File is too large to read";
inline constexpr std::string_view kBinaryFileContent = "[Binary file]";
inline constexpr std::string_view kContentTypeText = "text";
inline constexpr std::string_view kContentTypeBinary = "binary";
// A whole file travels through one JSON reply; larger files are refused with kFileTooLarge.
inline constexpr std::size_t kMaxReadBytes = 20 * 1024 * 1024;

struct FileContent {
  bool binary = false;
  std::string content;  // the text, or kBinaryFileContent
};

// The file at `directory` joined with `path`, confined like a listing. Valid UTF-8 is "text",
// anything else "binary".
Result<FileContent> directory_file_read(std::string_view directory, std::string_view path,
                                        std::size_t max_bytes = kMaxReadBytes);

// {type, content}
OrderedJson to_json(const FileContent& content);

}  // namespace dravnel::workspace_files
