/*
 * Builds ZIP archives in memory, without compression. One pass over the entries fills two buffers,
 * the local headers with their data and the matching central directory records, which are then
 * joined and closed by the end record. The Skill helpers at the end compose entries and hand them
 * to the same writer.
 */
#include "zip_writer.h"

#include <array>

namespace dravnel::service_sim {
namespace {

constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kUtf8NamesFlag = 0x0800;
// The high byte names the host system, 3 for Unix, and the low byte is left for the version:
// combined with kVersion this gives 0x0314.
constexpr std::uint16_t kMadeOnUnix = 3 << 8;
constexpr std::uint16_t kDosDate1980 = 0x21;

// ZIP fields are little-endian, so 0x0800 is written as the bytes 00 08.
void put16(std::string& out, std::uint16_t value) {
  out += char(value & 0xff);
  out += char(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += char((value >> shift) & 0xff);
}

}  // namespace

// The table is built once, on the first call. Empty data gives 0, since the two inversions cancel
// out.
std::uint32_t crc32_of(const std::string& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char byte : data) crc = table[(crc ^ byte) & 0xff] ^ (crc >> 8);
  return crc ^ 0xffffffffu;
}

std::string write_zip(const std::vector<ZipEntrySpec>& entries) {
  std::string out;
  std::string central;
  for (const auto& entry : entries) {
    // Taken before the local header is appended, because the central record must point at the
    // header's first byte.
    const std::uint32_t offset = std::uint32_t(out.size());
    const std::uint32_t crc = entry.crc32.value_or(crc32_of(entry.data));
    const std::uint32_t size = std::uint32_t(entry.data.size());
    // Changes only the recorded uncompressed size. The compressed size stays the true byte count,
    // so a reader can still find where the data ends.
    const std::uint32_t declared = entry.declared_size.value_or(size);

    put32(out, 0x04034b50);
    put16(out, kVersion);
    put16(out, kUtf8NamesFlag);
    put16(out, 0);  // stored
    put16(out, 0);
    put16(out, kDosDate1980);
    put32(out, crc);
    put32(out, size);
    put32(out, declared);
    put16(out, std::uint16_t(entry.name.size()));
    put16(out, 0);
    out += entry.name;
    out += entry.data;

    put32(central, 0x02014b50);
    put16(central, entry.unix_mode ? std::uint16_t(kMadeOnUnix | kVersion) : kVersion);
    put16(central, kVersion);
    put16(central, kUtf8NamesFlag);
    put16(central, 0);
    put16(central, 0);
    put16(central, kDosDate1980);
    put32(central, crc);
    put32(central, size);
    put32(central, declared);
    put16(central, std::uint16_t(entry.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // The Unix mode sits in the upper half of the external attributes: 0100644 is 0x81A4 and
    // becomes 0x81A40000.
    put32(central, entry.unix_mode ? *entry.unix_mode << 16 : 0);
    put32(central, offset);
    central += entry.name;
  }
  // Must be read before the directory is appended, while the size of `out` is still the
  // directory's start.
  const std::uint32_t central_offset = std::uint32_t(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // Counts have 16 bits here and sizes 32, so an archive must stay below 65536 entries and 4 GiB.
  put16(out, std::uint16_t(entries.size()));
  put16(out, std::uint16_t(entries.size()));
  put32(out, std::uint32_t(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

std::string skill_markdown(const std::string& name, const std::string& description) {
  return "---\nname: " + name + "\ndescription: " + description + "\n---\n# " + name + "\n";
}

std::string skill_package(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& files) {
  // Size and CRC-32 overrides stay unset, so these packages record the true values.
  std::vector<ZipEntrySpec> entries{{name + "/SKILL.md", skill_markdown(name), kRegularFileMode}};
  for (const auto& [path, data] : files) entries.push_back({name + "/" + path, data, kRegularFileMode});
  return write_zip(entries);
}

}  // namespace dravnel::service_sim
