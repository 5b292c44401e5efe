#pragma once
// Writes Skill packages: ZIP archives with stored (uncompressed) entries, with control over what
// each entry records (Unix mode, declared size, CRC-32) so that damaged archives can be made too.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dravnel::service_sim {

struct ZipEntrySpec {
  std::string name;
  std::string data;
  // Recorded as made on a Unix host with this mode (file type and permission bits); without one
  // the entry records no host mode at all.
  std::optional<std::uint32_t> unix_mode;
  std::optional<std::uint32_t> declared_size;  // recorded uncompressed size, default data.size()
  std::optional<std::uint32_t> crc32;          // recorded CRC-32, default the data's
};

inline constexpr std::uint32_t kRegularFileMode = 0100644;
inline constexpr std::uint32_t kDirectoryMode = 040755;

std::uint32_t crc32_of(const std::string& data);

// The whole archive: local headers with data, the central directory and its end record.
std::string write_zip(const std::vector<ZipEntrySpec>& entries);

// A SKILL.md whose front matter names the Skill and describes it.
std::string skill_markdown(const std::string& name, const std::string& description = "A skill");

// A one-Skill package: "<name>/SKILL.md" plus the given files below "<name>/".
std::string skill_package(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& files = {});

}  // namespace dravnel::service_sim
