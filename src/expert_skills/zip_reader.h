#pragma once
// A ZIP archive read from bytes in memory through libzip: entry names as stored, declared sizes,
// Unix modes and CRC-checked reads. The bytes must outlive the reader.
#include <zip.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace dravnel::expert_skills {

struct ZipEntry {
  std::string name;  // the stored bytes, no conversion
  std::uint64_t size = 0;
  std::optional<std::uint32_t> unix_mode;  // when the entry was made on a Unix host
};

class ZipReader {
 public:
  // Fails with libzip's text when the bytes are no readable archive.
  static Result<ZipReader> open(std::string_view bytes);

  std::uint64_t entry_count() const;
  Result<ZipEntry> entry(std::uint64_t index) const;
  // Reads up to `limit` bytes of the entry's content. Reading to the end checks the CRC-32; a
  // mismatch fails with libzip's text.
  Result<std::string> read(std::uint64_t index, std::uint64_t limit) const;

 private:
  struct Close {
    void operator()(zip_t* archive) const { zip_discard(archive); }
  };
  explicit ZipReader(zip_t* archive) : archive_(archive) {}
  std::unique_ptr<zip_t, Close> archive_;
};

}  // namespace dravnel::expert_skills
