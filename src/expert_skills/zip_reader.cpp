/*
 * Opens an in-memory ZIP archive, describes its entries and reads their content, turning libzip
 * failures into a failed Result that carries libzip's text. open() comes first, since it creates
 * the archive handle the other methods share; entries are then addressed by index, from 0 to
 * entry_count() - 1.
 */
#include "expert_skills/zip_reader.h"

#include <algorithm>

namespace dravnel::expert_skills {
namespace {

std::string archive_error_text(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

}  // namespace

Result<ZipReader> ZipReader::open(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which stays the caller's.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(std::move(text));
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    // libzip takes over the source only when the open succeeds, so it is freed on this path and
    // not after success.
    zip_source_free(source);
    return fail(std::move(text));
  }
  zip_error_fini(&error);
  return ZipReader(archive);
}

std::uint64_t ZipReader::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  return count < 0 ? 0 : std::uint64_t(count);
}

Result<ZipEntry> ZipReader::entry(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_.get(), index, ZIP_FL_ENC_RAW, &st) != 0) {
    return fail(archive_error_text(archive_.get()));
  }
  ZipEntry entry;
  entry.name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
  entry.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_.get(), index, 0, &system, &attributes) != 0) {
    return fail(archive_error_text(archive_.get()));
  }
  // The upper 16 bits hold the Unix mode: 0x81A40000 gives 0x81A4, octal 100644, a regular file.
  if (system == ZIP_OPSYS_UNIX && attributes != 0) entry.unix_mode = attributes >> 16;
  return entry;
}

Result<std::string> ZipReader::read(std::uint64_t index, std::uint64_t limit) const {
  zip_file_t* file = zip_fopen_index(archive_.get(), index, 0);
  if (!file) return fail(archive_error_text(archive_.get()));
  std::string content;
  char buffer[64 * 1024];
  // Content of exactly `limit` bytes may be cut off, and that is no failure. With a limit of
  // 100000, a full first read of 65536 bytes leaves 34464 to ask for.
  while (content.size() < limit) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, limit - content.size());
    const zip_int64_t got = zip_fread(file, buffer, want);
    if (got < 0) {
      std::string text = zip_file_strerror(file);
      zip_fclose(file);
      return fail(std::move(text));
    }
    if (got == 0) break;
    content.append(buffer, std::size_t(got));
  }
  zip_fclose(file);
  return content;
}

}  // namespace dravnel::expert_skills
