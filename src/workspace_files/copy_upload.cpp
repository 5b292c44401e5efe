/*
 * Copies a file that already lies in some attachments directory into the owner directory of
 * another base, and returns the resulting path. The source is checked before any directory is
 * created, and a source already inside the target directory is returned unchanged. Otherwise
 * choose_copy_destination tries numbered names until one is free or holds identical content; only
 * a newly created file is then filled by copy_bytes. Files in the owner directory are created,
 * compared and removed relative to its descriptor.
 */
#include "workspace_files/copy_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "utils/os_error.h"
#include "utils/text.h"
#include "utils/unique_fd.h"
#include "workspace_files/attachment_dirs.h"
#include "workspace_files/paste_file.h"
#include "workspace_files/path_rules.h"

namespace dravnel::workspace_files {
namespace fs = std::filesystem;
namespace {

// Reads up to `size` bytes at `offset`, retrying interruptions and short reads until the end.
Result<std::size_t> read_step(int fd, char* buffer, std::size_t size, off_t offset) {
  auto got = read_full_at(fd, std::span(buffer, size), std::uint64_t(offset));
  if (!got) return fail_because(kReadUploadFailed, got.error());
  return *got;
}

// The source is read at an explicit offset while the target advances by its own file position.
// Both stay in step, so if the kernel copy stops partway with an unsupported error, the buffer
// loop continues exactly there.
Status copy_bytes(int from, int to) {
  off_t offset = 0;
  for (;;) {
    // One call may copy less than the 1 GiB asked for, so it repeats until it returns 0 at the end
    // of the source.
    const ssize_t n = ::copy_file_range(from, &offset, to, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return ok();
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      return fail(last_os_error_text());
    break;  // the file systems cannot copy in the kernel; copy through a buffer
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const std::size_t n = TRY(read_some_at(from, buffer, std::uint64_t(offset)));
    if (n == 0) return ok();
    TRY(write_all(to, std::string_view(buffer.data(), n)));
    offset += off_t(n);
  }
}

struct Destination {
  std::string name;
  UniqueFd created;  // invalid when an identical file is reused
};

// Picks the first candidate that is free (and creates it) or holds the same content.
Result<Destination> choose_copy_destination(int owner_fd, int source_fd, std::string_view name) {
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate = copy_candidate_name(name, n);
    struct stat st {};
    // Links are not followed, so a dangling link counts as an existing entry and its name as
    // taken.
    if (::fstatat(owner_fd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // O_EXCL makes creation fail if the name has appeared since the fstatat, so no existing file
      // is opened for writing.
      UniqueFd created(::openat(owner_fd, candidate.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (created.valid()) return Destination{std::move(candidate), std::move(created)};
      if (errno == EEXIST) continue;  // made by someone else in between: taken
      return fail_because(kCopyFailed, last_os_error_text());
    }
    if (!S_ISREG(st.st_mode)) continue;
    // O_NONBLOCK keeps the open from hanging should the entry have become a FIFO since it was
    // examined.
    UniqueFd existing(::openat(owner_fd, candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!existing.valid()) return fail_because(kOpenUploadFailed, last_os_error_text());
    if (TRY(files_have_same_content(source_fd, existing.get()))) return Destination{std::move(candidate), {}};
  }
}

// A path ending in a slash has an empty file name and gets the fallback, as does a name that is
// not valid UTF-8.
std::string source_file_name(std::string_view file_path) {
  const fs::path name = fs::path(file_path).filename();
  if (name.empty() || !is_valid_utf8(name.native())) return std::string(kFallbackUploadName);
  return name.native();
}

}  // namespace

// Compares whole neighbouring components, so "/w/.dravnel/attachments/o/f" matches while
// "/w/x.dravnel/attachments/f" does not. The loop stops at index 1, which keeps i - 1 valid; paths
// with fewer than two components give false.
bool has_attachments_pair(const fs::path& canonical) {
  const std::vector<fs::path> parts(canonical.begin(), canonical.end());
  for (std::size_t i = parts.size(); i-- > 1;) {
    if (parts[i] == kAttachmentsDirName && parts[i - 1] == kDataDirName) return true;
  }
  return false;
}

// Both paths are resolved first, so a link is judged by where it leads.
Result<bool> is_inside_attachments_dir(const fs::path& file, const fs::path& directory) {
  auto dir = canonical_path(directory);
  if (!dir) return fail_because(kResolveAttachmentsDirFailed, dir.error());
  auto resolved = canonical_path(file);
  if (!resolved) return fail_because(kResolveFileFailed, resolved.error());
  return is_within(*dir, *resolved);
}

Result<bool> files_have_same_content(int first, int second) {
  struct stat a {};
  struct stat b {};
  if (::fstat(first, &a) != 0 || ::fstat(second, &b) != 0) return fail(last_os_error_text());
  // Different sizes settle the question without reading anything.
  if (a.st_size != b.st_size) return false;
  char left[kCompareStepBytes];
  char right[kCompareStepBytes];
  for (off_t offset = 0;;) {
    const std::size_t got_left = TRY(read_step(first, left, sizeof left, offset));
    const std::size_t got_right = TRY(read_step(second, right, sizeof right, offset));
    // read_step comes up short only at the end of a file, so differing counts mean that one file
    // ended earlier. Equal counts of zero mean both ended without a difference.
    if (got_left != got_right || std::memcmp(left, right, got_left) != 0) return false;
    if (got_left == 0) return true;
    offset += off_t(got_left);
  }
}

// The number goes before the last extension: "a.tar.gz" with 2 gives "a.tar-2.gz". A leading dot
// does not start an extension, so ".env" gives ".env-2". For n up to 1 the name is unchanged.
std::string copy_candidate_name(std::string_view name, std::uint64_t n) {
  if (n <= 1) return std::string(name);
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  std::string_view stem = has_extension ? name.substr(0, dot) : name;
  if (stem.empty()) stem = kFallbackUploadStem;
  if (!has_extension) return fmt::format("{}-{}", stem, n);
  return fmt::format("{}-{}.{}", stem, n, name.substr(dot + 1));
}

Result<std::string> upload_copy_file_to_directory(const CopyRequest& request) {
  TRY(refuse_nul("filePath", request.file_path));
  TRY(refuse_nul("uploadOwnerId", request.owner_id));
  const fs::path base = TRY(attachment_base(request.directory_path));
  const fs::path source(request.file_path);

  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(std::string(kSourceMissing));
  auto canonical_source = canonical_path(source);
  if (!canonical_source) return fail_because(kResolveFileFailed, canonical_source.error());
  if (!has_attachments_pair(*canonical_source)) return fail(std::string(kCopyOutside));

  const std::optional<std::string> owner(request.owner_id);
  auto owner_fd = owner_dir_handle(base, owner, CreateMissing::Yes);
  if (!owner_fd) return fail_because(kCreateAttachmentsDirFailed, owner_fd.error().cause);
  const fs::path owner_dir = attachment_owner_dir(base, owner);
  if (TRY(is_inside_attachments_dir(source, owner_dir))) return std::string(request.file_path);

  // Opens the resolved path, so a link found at its last component now was put there after the
  // check and is refused.
  UniqueFd from(::open(canonical_source->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!from.valid()) return fail_because(kCopyFailed, last_os_error_text());
  // Repeats the file test on the descriptor, since the path may have been replaced since the first
  // stat. The mode read here is also the one given to the copy.
  if (::fstat(from.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(std::string(kSourceMissing));

  const std::string name = sanitize_upload_file_name(source_file_name(request.file_path));
  auto destination = TRY(choose_copy_destination(owner_fd->get(), from.get(), name));
  if (destination.created.valid()) {
    Status copied = copy_bytes(from.get(), destination.created.get());
    // Sets the source's permission bits regardless of the umask; the mask leaves out set-user-ID,
    // set-group-ID and sticky bits.
    if (copied && ::fchmod(destination.created.get(), st.st_mode & 0777) != 0)
      copied = fail(last_os_error_text());
    // Closing is part of the copy because some file systems report a failed write only then.
    if (copied) copied = destination.created.close();
    if (!copied) {
      ::unlinkat(owner_fd->get(), destination.name.c_str(), 0);  // no half copy stays behind
      return fail_because(kCopyFailed, copied.error());
    }
  }
  // Also reached when an identical file was reused, in which case nothing was written.
  return path_result_text(owner_dir / destination.name);
}

}  // namespace dravnel::workspace_files
