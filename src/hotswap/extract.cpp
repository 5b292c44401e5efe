/*
 * Unpacks a gzip-compressed tar held in memory into an existing directory, one entry at a time.
 * extract_bundle reads each header and checks the path as text, open_parent then walks down from
 * the destination's descriptor, and write_entry creates the file relative to the directory
 * reached. Opens at and below the destination use O_NOFOLLOW, so a link met on the way stops the
 * work instead of redirecting it. The byte total runs across all entries.
 */
#include "hotswap/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "utils/text.h"
#include "utils/unique_fd.h"

namespace dravnel::hotswap {
namespace {

constexpr std::size_t kPieceBytes = 8192;

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

auto extraction_error(std::string text) { return hs_fail(ErrorKind::Extraction, std::move(text)); }

std::string reader_error(archive* a) {
  // libarchive may hold no text for a failure, and a std::string must not be built from a null
  // pointer.
  const char* text = archive_error_string(a);
  return text ? text : "the archive cannot be read";
}

// The components of a relative path; empty and "." components are dropped. nullopt when a
// component is ".." (the only other kind a relative POSIX path can hold).
std::optional<std::vector<std::string_view>> plain_components(std::string_view path) {
  // The parts are views into `path` and last only as long as its storage. "./assets//app.js" gives
  // "assets" and "app.js"; "a/../b" gives nullopt although it would stay inside the destination.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out.push_back(part);
    start = end + 1;
  }
  return out;
}

// Creates the directories of `components` below the open destination, never following a link,
// and returns a descriptor of the last one.
HsResult<UniqueFd> open_parent(int root_fd, const std::vector<std::string_view>& components) {
  // The walk replaces `current` at each level and closes the old descriptor, so it starts from a
  // duplicate and leaves the caller's root open for the next entry.
  UniqueFd current(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return io_fail(errno);
  // The last component is the entry's own name and is left out: "a/b/c.js" creates "a" and "a/b",
  // while "c.js" yields the root itself.
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    const std::string name(components[i]);
    // EEXIST is normal, since entries share directories. It does not tell what exists there; the
    // openat below does, and fails on a link or a plain file.
    if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return io_fail(errno);
    UniqueFd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return io_fail(errno);
    current = std::move(next);
  }
  return current;
}

HsStatus write_entry(archive* a, archive_entry* entry, int parent_fd, std::string_view name,
                     std::uint64_t& total, const ExtractLimits& limits) {
  const std::string file_name(name);
  const bool executable = limits.keep_executable && (archive_entry_perm(entry) & 0111) != 0;
  // The umask still trims the mode, so 0777 becomes 0755 under 022. O_TRUNC lets a later entry
  // with the same path replace the earlier content.
  UniqueFd out(::openat(parent_fd, file_name.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                        executable ? 0777 : 0666));
  if (!out.valid()) return io_fail(errno);
  std::vector<char> piece(kPieceBytes);
  for (;;) {
    la_ssize_t got = archive_read_data(a, piece.data(), piece.size());
    if (got == 0) break;
    if (got < 0) {
      if (got == ARCHIVE_RETRY) continue;
      return extraction_error(reader_error(a));
    }
    total += std::uint64_t(got);
    // Checked before the write, so the piece that crosses the limit never reaches the disk. With a
    // limit of 10000, the first 8192 bytes are written and a second full piece makes 16384 and
    // fails.
    if (total > limits.max_total_bytes)
      return extraction_error(fmt::format("archive unpacks to more than {} bytes", limits.max_total_bytes));
    if (auto written = write_all(out.get(), std::string_view(piece.data(), std::size_t(got))); !written)
      return io_fail(errno ? errno : EIO);
  }
  // Closed by hand because some file systems report a failed write only at close.
  if (!out.close()) return io_fail(errno);
  return {};
}

}  // namespace

HsStatus extract_bundle(std::string_view bundle, const std::filesystem::path& destination,
                        const ExtractLimits& limits) {
  ArchivePtr reader(archive_read_new(), &archive_read_free);
  if (!reader) return extraction_error("the archive reader cannot start");
  archive* a = reader.get();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_memory(a, bundle.data(), bundle.size()) != ARCHIVE_OK)
    return extraction_error(reader_error(a));

  UniqueFd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.valid()) return io_fail(errno);

  std::uint64_t entries = 0, total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status == ARCHIVE_RETRY) continue;
    // ARCHIVE_WARN still delivers a usable entry; only the more severe codes, which are lower
    // numbers, end the unpacking.
    if (status < ARCHIVE_WARN) return extraction_error(reader_error(a));
    // A plain tar without compression is not a bundle.
    if (entries == 0 && archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP)
      return extraction_error("the bundle is not gzip-compressed");
    // Entries that write nothing count too, so a long run of links or directories also meets the
    // limit.
    if (++entries > limits.max_entries)
      return extraction_error(fmt::format("archive holds more than {} entries", limits.max_entries));

    const char* raw = archive_entry_pathname(entry);
    if (!raw) raw = archive_entry_pathname_utf8(entry);
    const std::string_view path = raw ? raw : "";
    const std::string shown = lossy_utf8(path);
    // This has to come before the split, which drops empty components and would turn "/etc/x" into
    // "etc/x".
    if (path.starts_with('/')) return extraction_error("absolute path in archive: " + shown);
    auto components = plain_components(path);
    if (!components) return extraction_error("unsafe path component in archive: " + shown);
    // Hard links come back as regular entries that name their target: they are links all the same.
    const bool regular = archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry) &&
                         !archive_entry_symlink(entry);
    if (components->empty()) {
      // "./" names the destination itself: fine for a directory entry, never a file's place.
      if (!regular) continue;
      return extraction_error("path escapes destination: " + shown);
    }
    auto parent = HS_TRY(open_parent(root.get(), *components));
    if (!regular) continue;
    HS_TRY(write_entry(a, entry, parent.get(), components->back(), total, limits));
  }
  return {};
}

}  // namespace dravnel::hotswap
