#pragma once
// Checking and unpacking one downloaded Skill package: a ZIP archive, held in memory, holding one
// Skill whose SKILL.md front matter names it. Anything that could escape the Skill's directory,
// clash with another Skill, exhaust the disk or bring links and devices is refused.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "expert_skills/front_matter.h"
#include "expert_skills/manifest.h"
#include "utils/result.h"

namespace dravnel::expert_skills {

inline constexpr std::string_view kEntrypointName = "SKILL.md";

inline constexpr std::string_view kOneRootEntrypoint = "Skill archive must have one root entrypoint";
inline constexpr std::string_view kEntrypointTooLarge = "Skill entrypoint too large";
inline constexpr std::string_view kInvalidEntrypoint = "Invalid skill entrypoint";
inline constexpr std::string_view kMissingSkillName = "Missing skill name";
inline constexpr std::string_view kUnsafeSkillName = "Unsafe skill name";
inline constexpr std::string_view kDuplicateSkillName = "Duplicate expert skill name";
inline constexpr std::string_view kTooManyEntries = "Skill archive contains too many entries";
inline constexpr std::string_view kFileOutsideRoot = "File outside skill root";
inline constexpr std::string_view kDuplicateArchivePath = "Duplicate skill archive path";
inline constexpr std::string_view kLinksForbidden = "Skill archive links are forbidden";
inline constexpr std::string_view kSkillFileTooLarge = "Skill file too large";
inline constexpr std::string_view kSizeOverflow = "Skill archive size overflow";
inline constexpr std::string_view kArchiveTooLarge = "Skill archive too large";
inline constexpr std::string_view kSizeMismatch = "Skill archive size mismatch";
inline constexpr std::string_view kInvalidSkillFilePath = "Invalid skill file path";
inline constexpr std::string_view kSkillMdMissing = "Skill package must contain SKILL.md at its root";
inline constexpr std::string_view kMetadataMismatch = "Skill metadata does not match the catalog";

struct ArchiveLimits {
  std::size_t max_entries = 2048;  // files and directories
  std::uint64_t max_entrypoint_bytes = 16ull << 20;
  std::size_t max_front_matter_bytes = kMaxFrontMatterBytes;
  std::uint64_t max_file_bytes = 16ull << 20;
  std::uint64_t max_total_bytes = 128ull << 20;  // sum of declared file sizes
};

struct ExtractedSkill {
  std::string name;
  std::vector<CachedFile> files;  // in archive order, paths "skills/<name>/<relative path>"
};

// Names equal to "SKILL.md" or "<directory>/SKILL.md" with exactly one "/".
std::vector<std::string> find_skill_entrypoint(const std::vector<std::string>& names);

// Checks the archive and unpacks its Skill into package/"skills"/<name>. Nothing unpacked is
// removed on failure: the caller removes the whole package staging directory.
Result<ExtractedSkill> extract_skill_package(const std::filesystem::path& package,
                                             std::string_view archive,
                                             const ArchiveLimits& limits = {});

// Unpacks the entries below `prefix` ("" or "<directory>/") into `skill_dir` and checks the
// unpacked SKILL.md names `name` with a description.
Result<std::vector<CachedFile>> unpack_skill_archive(std::string_view archive,
                                                     const std::filesystem::path& skill_dir,
                                                     std::string_view name,
                                                     std::string_view prefix,
                                                     const ArchiveLimits& limits = {});

}  // namespace dravnel::expert_skills
