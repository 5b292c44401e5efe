#pragma once
// Readiness manifests: the list of a Skills directory's files with their SHA-256 digests and the
// fingerprint of what the directory was made for. A package directory carries one as ".ready.json";
// the shared Skills directory carries the installed one as ".dravnel-experts.json".
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::expert_skills {

inline constexpr std::string_view kReadyManifestName = ".ready.json";
inline constexpr std::string_view kSkillsDirName = "skills";
// Reserved: the managed directory of the older single-directory layout.
inline constexpr std::string_view kLegacyDirName = "dravnel-experts";

inline constexpr std::string_view kInvalidManifestPath = "Invalid shared Skill manifest path";
inline constexpr std::string_view kMissingSharedSkillName = "Missing shared Skill name";
inline constexpr std::string_view kInvalidManifestEntry = "Invalid shared Skill manifest entry";

// One file: its path "skills/<Skill name>/<relative path>" and the lower-case hex SHA-256 of its
// bytes.
struct CachedFile {
  std::string path;
  std::string sha256;

  bool operator==(const CachedFile&) const = default;
};

struct ReadyManifest {
  std::string fingerprint;
  std::vector<CachedFile> files;

  bool operator==(const ReadyManifest&) const = default;
};

// Compact text, members in declared order.
void append_cached_file(std::string& out, const CachedFile& file);
void append_ready_manifest(std::string& out, const ReadyManifest& manifest);
std::string serialize_ready_manifest(const ReadyManifest& manifest);

// Strict readers (unknown members skipped, repeated or missing members fail, positional form).
Result<CachedFile> read_cached_file_record(JsonNode node);
Result<ReadyManifest> read_ready_manifest_record(JsonNode node);
Result<ReadyManifest> parse_ready_manifest(std::string_view text);

struct ManifestAbsent {};
struct ManifestDamaged {
  std::string message;
};
using ManifestRead = std::variant<ManifestAbsent, ManifestDamaged, ReadyManifest>;

// Absent when nothing is at dir/name; damaged with the first read, parse or validation error;
// else the manifest.
ManifestRead read_ready_manifest(const std::filesystem::path& dir, std::string_view name);

// Checks installed-manifest paths and gives the sorted set of Skill names they name.
Result<std::set<std::string>> validate_manifest_files(const std::vector<CachedFile>& files);

// Written compactly by the staged replacement of a file.
Status write_ready_manifest(const std::filesystem::path& path, const ReadyManifest& manifest);

}  // namespace dravnel::expert_skills
