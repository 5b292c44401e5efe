/*
 * Builds gzip-compressed tar archives in memory with libarchive, from a list of entries or from
 * the regular files below a directory. The library hands finished blocks to a callback that
 * appends them to a string, so nothing is written to disk. Filter, format and options have to be
 * set before the archive is opened, each header precedes its data, and the string is complete
 * after the close. Fixed times and sorted paths keep the bytes the same for the same input.
 */
#include "tar_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace dravnel::service_sim {
namespace {

la_ssize_t append_output(archive*, void* user, const void* buffer, size_t length) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), length);
  // Returning the full length tells libarchive that the whole block was taken.
  return la_ssize_t(length);
}

}  // namespace

std::string make_tar_gz(const std::vector<TarEntry>& entries, TarFormat format) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  // No time in the gzip header: the same entries give the same bytes, so a signature made over one
  // build of an archive holds for the copy built again when it is downloaded.
  archive_write_set_filter_option(a, "gzip", "timestamp", nullptr);
  switch (format) {
    case TarFormat::Pax: archive_write_set_format_pax_restricted(a); break;
    case TarFormat::Gnu: archive_write_set_format_gnutar(a); break;
    case TarFormat::Ustar: archive_write_set_format_ustar(a); break;
  }
  // Turns off the padding of the last block, so the output ends where the gzip stream ends.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, append_output, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    // A fixed time, for the same reason as the gzip header above: a real one would change the
    // bytes from run to run.
    archive_entry_set_mtime(entry, 0, 0);
    switch (e.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, e.executable ? 0755 : 0644);
        // The size stands in the tar header, ahead of the data, so it has to be known before the
        // header is written.
        archive_entry_set_size(entry, la_int64_t(e.content.size()));
        break;
      case TarEntry::Kind::Directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link_target.c_str());
        break;
      case TarEntry::Kind::Hardlink:
        // A hard link is written as a regular file that names another path of the archive and
        // carries no content of its own.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link_target.c_str());
        break;
      case TarEntry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case TarEntry::Kind::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
    }
    // Warnings count as failures too, so an entry the chosen format cannot hold as given, such as
    // an overlong ustar path, ends the build.
    if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    // Content set on another kind of entry is ignored, and an empty file consists of its header
    // alone.
    if (e.kind == TarEntry::Kind::File && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes the compressor through append_output, so out
  // must not be read earlier.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string pack_directory(const std::filesystem::path& root) {
  std::vector<TarEntry> entries;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    // Directories get no entries of their own and exist through the paths of their files, so an
    // empty one is left out. A link to a regular file passes this test and is stored as the file's
    // content.
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    // Paths are relative with forward slashes: root/a/b.txt becomes a/b.txt. The executable flag
    // keeps its default, so the files get mode 0644.
    entries.push_back({std::filesystem::relative(item.path(), root).generic_string(),
                       std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
  }
  // Directory iteration has no fixed order; without the sort, equal trees could give different
  // archives.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return make_tar_gz(entries);
}

}  // namespace dravnel::service_sim
