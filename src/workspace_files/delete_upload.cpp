/*
 * Removes one regular file below an attachment owner directory and answers whether anything was
 * removed. Both paths are resolved and compared first; the part below the owner directory is then
 * walked folder by folder from an open descriptor, so the unlink works on the folder really opened
 * and not on a path looked up again.
 */
#include "workspace_files/delete_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "utils/os_error.h"
#include "utils/unique_fd.h"
#include "workspace_files/attachment_dirs.h"
#include "workspace_files/copy_upload.h"
#include "workspace_files/path_rules.h"

namespace dravnel::workspace_files {
namespace fs = std::filesystem;

Result<bool> upload_delete_file(const DeleteRequest& request) {
  TRY(refuse_nul("filePath", request.file_path));
  if (request.owner_id) TRY(refuse_nul("uploadOwnerId", *request.owner_id));
  const fs::path base = TRY(attachment_base(request.directory_path));
  const fs::path file(request.file_path);
  const std::optional<std::string> owner =
      request.owner_id ? std::optional<std::string>(*request.owner_id) : std::nullopt;

  struct stat st {};
  // Existence is settled before confinement, so a missing file answers false even when its path
  // lies outside the owner directory.
  if (::stat(file.c_str(), &st) != 0) return false;
  const fs::path owner_dir = attachment_owner_dir(base, owner);
  if (::stat(owner_dir.c_str(), &st) != 0) return false;
  auto owner_fd = owner_dir_handle(base, owner, CreateMissing::No);
  if (!owner_fd) {
    if (owner_fd.error().linked) return fail(std::string(kDeleteOutside));
    return fail_because(kResolveAttachmentsDirFailed, owner_fd.error().cause);
  }
  if (!TRY(is_inside_attachments_dir(file, owner_dir))) return fail(std::string(kDeleteOutside));

  auto resolved = canonical_path(file);
  if (!resolved) return fail_because(kResolveFileFailed, resolved.error());
  auto resolved_owner = canonical_path(owner_dir);
  if (!resolved_owner) return fail_because(kResolveAttachmentsDirFailed, resolved_owner.error());
  // Both paths are canonical here, so comparing their text is enough: "/b/o/x/a.png" against
  // "/b/o" gives "x/a.png", of which "x" is walked and "a.png" is unlinked. A file directly in the
  // owner directory has an empty parent, and the loop does not run.
  const fs::path inside = resolved->lexically_relative(*resolved_owner);
  if (inside.empty() || inside == ".") return false;  // the owner directory itself

  // Walk down from the owner directory so that a folder swapped for a link in the meantime is
  // never followed.
  UniqueFd dir = std::move(*owner_fd);
  const fs::path parent = inside.parent_path();
  for (const auto& part : parent) {
    UniqueFd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return fail(std::string(kDeleteOutside));
    dir = std::move(next);
  }
  const std::string leaf = inside.filename();
  // The entry itself is examined, so a folder, or a link put in the file's place since it was
  // resolved, answers false and stays.
  if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return false;
  if (::unlinkat(dir.get(), leaf.c_str(), 0) != 0) return fail_because(kDeleteFailed, last_os_error_text());
  return true;
}

}  // namespace dravnel::workspace_files
