/*
 * Reads one workspace file whole into memory and labels it text or binary. Type and size are
 * checked around a confined open: first the type by path, for a clear early answer, then both on
 * the descriptor, since the file can be replaced in between.
 */
#include "workspace_files/file_reading.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "utils/os_error.h"
#include "utils/text.h"
#include "workspace_files/directory_listing.h"
#include "workspace_files/path_rules.h"
#include "workspace_files/workspace_access.h"

namespace dravnel::workspace_files {

Result<FileContent> directory_file_read(std::string_view directory, std::string_view path,
                                        std::size_t max_bytes) {
  const WorkspaceTarget target = TRY(workspace_target(directory, path));
  struct stat st {};
  if (::stat(target.target.c_str(), &st) != 0) return fail(std::string(kFileNotFound));
  const std::string shown = target.target.string();
  const auto read_failed = [&](std::string_view cause) {
    return fail(fmt::format(fmt::runtime(kReadFailed), shown, cause));
  };
  auto resolved = resolve_inside_workspace(target);
  if (!resolved) {
    if (resolved.error().is(ErrorCode::OutsideWorkspace)) return fail(resolved.error());
    return read_failed(resolved.error());
  }
  // This follows the confinement check, so the answer for a target outside the workspace does not
  // depend on its type.
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotAFile));

  // Not blocking: a pipe put in the file's place must not hold the inline lane.
  auto file = open_inside_workspace(*resolved, O_RDONLY | O_NONBLOCK);
  if (!file) {
    if (file.error().errnum == EACCES || file.error().errnum == EPERM)
      return fail(std::string(kPermissionDenied));
    if (file.error().errnum == 0) return fail(file.error().message);
    return read_failed(file.error().message);
  }
  // From here on st describes the file that is really read, not the one the path named earlier.
  if (::fstat(file->get(), &st) != 0) return read_failed(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotAFile));
  // The limit is inclusive: with the default, 20971520 bytes are read and 20971521 are refused.
  if (std::uint64_t(st.st_size) > max_bytes) return fail(std::string(kFileTooLarge));
  // The result has two layers: an error when reading fails, and an empty optional when the content
  // exceeds the limit although fstat reported less.
  auto bytes = read_at_most(file->get(), max_bytes, std::size_t(st.st_size));
  if (!bytes) return read_failed(bytes.error());
  if (!*bytes) return fail(std::string(kFileTooLarge));  // grew while being read
  // The whole content is tested, so one invalid sequence anywhere makes the file binary, and the
  // fixed placeholder replaces its bytes in the reply.
  if (!is_valid_utf8(**bytes)) return FileContent{true, std::string(kBinaryFileContent)};
  return FileContent{false, std::move(**bytes)};
}

OrderedJson to_json(const FileContent& content) {
  OrderedJson out;
  out["type"] = content.binary ? kContentTypeBinary : kContentTypeText;
  out["content"] = content.content;
  return out;
}

}  // namespace dravnel::workspace_files
