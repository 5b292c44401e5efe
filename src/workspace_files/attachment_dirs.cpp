/*
 * Computes attachment locations and opens the owner directory one component at a time.
 * attachment_owner_dir gives the path as text, while owner_dir_handle walks the same components
 * and returns a descriptor for the last one, so that callers can work relative to it. Owner ids
 * pass through sanitize_owner_id in both, which keeps an id to a single path component.
 */
#include "workspace_files/attachment_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "utils/os_error.h"
#include "utils/paths.h"

namespace dravnel::workspace_files {
namespace fs = std::filesystem;
namespace {

bool keeps_owner_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Must yield the same components as attachment_owner_dir, or the path reported for a file would
// differ from where the handle put it.
std::vector<std::string> components_below_base(const std::optional<std::string>& owner_id) {
  std::vector<std::string> parts{std::string(kDataDirName), std::string(kAttachmentsDirName)};
  if (owner_id && !owner_id->empty()) parts.push_back(sanitize_owner_id(*owner_id));
  return parts;
}

}  // namespace

fs::path attachments_root(const fs::path& base) {
  return base / kDataDirName / kAttachmentsDirName;
}

// Slashes and dots are replaced too: "a/../b" becomes "a____b", one component that cannot climb
// out of its parent.
std::string sanitize_owner_id(std::string_view owner_id) {
  std::string out(owner_id);
  for (char& c : out)
    if (!keeps_owner_byte(static_cast<unsigned char>(c))) c = '_';
  return out;
}

fs::path attachment_owner_dir(const fs::path& base, const std::optional<std::string>& owner_id) {
  const fs::path root = attachments_root(base);
  if (!owner_id || owner_id->empty()) return root;
  return root / sanitize_owner_id(*owner_id);
}

Status refuse_nul(std::string_view argument, std::string_view value) {
  if (value.find('\0') != std::string_view::npos)
    return fail(fmt::format(fmt::runtime(kNulByteFormat), argument));
  return ok();
}

Result<fs::path> attachment_base(std::string_view directory_path) {
  TRY(refuse_nul(kBaseArgument, directory_path));
  fs::path base(directory_path);
  if (!base.is_absolute()) return fail(fmt::format(fmt::runtime(kBaseNotAbsoluteFormat), kBaseArgument));
  return base;
}

std::expected<UniqueFd, OwnerDirError> owner_dir_handle(const fs::path& base,
                                                        const std::optional<std::string>& owner_id,
                                                        CreateMissing create) {
  const auto os_failure = [](std::string cause) {
    return std::unexpected(OwnerDirError{false, std::move(cause)});
  };
  const auto linked = [](std::string_view format, const fs::path& where) {
    return std::unexpected(OwnerDirError{true, fmt::format(fmt::runtime(format), where.string())});
  };
  if (create == CreateMissing::Yes) {
    // 0777 before the umask, like every folder below
    if (std::error_code ec = paths::create_private_dirs(base, 0777)) return os_failure(error_code_text(ec));
  }
  UniqueFd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return os_failure(last_os_error_text());
  fs::path reached = base;
  for (const auto& name : components_below_base(owner_id)) {
    reached /= name;
    // An existing entry of any kind is accepted here; the openat below decides whether it is a
    // real directory.
    if (create == CreateMissing::Yes && ::mkdirat(dir.get(), name.c_str(), 0777) != 0 &&
        errno != EEXIST) {
      return os_failure(last_os_error_text());
    }
    UniqueFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      // Saved first because fstatat may overwrite errno.
      const int err = errno;
      struct stat st {};
      // The open's error alone does not reliably tell a link from a plain file, so the entry
      // itself is examined without following it. A real directory that could not be opened, for
      // lack of permission for instance, falls through to the saved error.
      if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return linked(kLinkedComponentFormat, reached);
        if (!S_ISDIR(st.st_mode)) return linked(kNotDirectoryComponentFormat, reached);
      }
      return os_failure(os_error_text(err));
    }
    // The next name is looked up relative to this descriptor, so replacing an earlier component
    // with a link afterwards cannot divert the walk.
    dir = std::move(next);
  }
  return dir;
}

}  // namespace dravnel::workspace_files
