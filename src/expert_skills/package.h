#pragma once
// One expert's package directory in the package cache: reused while it is still ready for exactly
// this expert record, else built afresh in a staging directory (download, checks, unpacking,
// manifest, expert record) that then replaces the cache entry.
#include <filesystem>
#include <string_view>

#include "expert_skills/settings.h"
#include "experts/expert.h"
#include "utils/result.h"

namespace dravnel::expert_skills {

inline constexpr std::string_view kExpertRecordName = "expert.json";

inline constexpr std::string_view kObsoletePackageFormat =
    "Expert uses an obsolete package format; refresh the expert list";
inline constexpr std::string_view kInvalidExpertDefinition = "Invalid expert definition";
inline constexpr std::string_view kSkillExtractionFailed = "Skill extraction failed";
inline constexpr std::string_view kExtractedContentTooLarge =
    "Expert extracted content exceeds size limit";
inline constexpr std::string_view kUnableToPrepareExpertFormat = "Unable to prepare expert {}: {}";
inline constexpr std::string_view kPackageNameMismatchFormat =
    "[expert] skill package name does not match the skill name: package={} skill={}";
inline constexpr std::string_view kNoPackageName = "<none>";

// The cached package of `expert` when it is still ready for it; nullopt otherwise.
std::optional<std::filesystem::path> cached_expert_package(const experts::Expert& expert,
                                                           const std::filesystem::path& cache);

// The path of the expert's package directory (cache/<expert_fingerprint>), reused or built.
// Failures of the build read "Unable to prepare expert <id>: <message>".
Result<std::filesystem::path> prepare_expert_package(const experts::Expert& expert,
                                                     const std::filesystem::path& cache,
                                                     const std::filesystem::path& staging_root,
                                                     const SkillsSettings& settings = {});

}  // namespace dravnel::expert_skills
