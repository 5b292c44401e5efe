/*
 * Turns a picture file into a base64 data URL. The path is trimmed and checked, the type is taken
 * from the extension before the file is opened, and the content is read under a size limit. The
 * bytes themselves are not examined, so a wrongly named file gets the type of its extension.
 */
#include "workspace_files/image_data_url.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "utils/base64.h"
#include "utils/os_error.h"
#include "utils/text.h"
#include "utils/unique_fd.h"
#include "workspace_files/path_rules.h"

namespace dravnel::workspace_files {

std::optional<std::string_view> image_mime_type(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  // "a.b.PNG" yields "PNG", ".png" yields nothing, and "name." yields an empty extension that
  // matches no table entry.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension(file_name.substr(dot + 1));
  if (!is_valid_utf8(extension)) return std::nullopt;
  // Lower-casing covers ASCII only and does not depend on the locale.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  });
  for (const auto& [ext, mime] : kImageTypes)
    if (ext == extension) return mime;
  return std::nullopt;
}

Result<std::string> attachment_image_data_url(std::string_view file_path, std::size_t max_bytes) {
  const std::string path(trim_unicode(file_path));
  struct stat st {};
  // The NUL check comes before stat, which would otherwise see only the part of the path ahead of
  // that byte.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos ||
      ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(std::string(kImageMissing));
  }
  const auto mime = image_mime_type(std::filesystem::path(path).filename().native());
  if (!mime) return fail(std::string(kImageUnsupported));

  // Not blocking: a pipe put in the file's place must not hold the caller.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid() || ::fstat(file.get(), &st) != 0) return fail(last_os_error_text());
  // Type and size are taken again from the open descriptor, as the path may lead to another file
  // by now.
  if (!S_ISREG(st.st_mode)) return fail(std::string(kImageMissing));
  if (std::uint64_t(st.st_size) > max_bytes) return fail(std::string(kImageTooLarge));
  auto bytes = TRY(read_at_most(file.get(), max_bytes, std::size_t(st.st_size)));
  // An empty optional means that more than max_bytes were found while reading.
  if (!bytes) return fail(std::string(kImageTooLarge));
  std::string url = "data:";
  url.append(*mime).append(";base64,");
  url.append(base64_encode(*bytes));
  return url;
}

}  // namespace dravnel::workspace_files
