#pragma once
// The merge of all package directories of a catalog into one staging directory, whose readiness
// manifest becomes the installed manifest.
#include <filesystem>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace dravnel::expert_skills {

inline constexpr std::string_view kInvalidCachedSkillPath = "Invalid cached Skill path";
inline constexpr std::string_view kConflictingSkillsFormat = "Conflicting shared Skill packages: {}";
inline constexpr std::string_view kInvalidSkillPath = "Invalid Skill path";
inline constexpr std::string_view kMergeVerificationFailed =
    "Shared Skill installation verification failed";

// Copies the Skills of every package (in order) into merge/"skills": a Skill that several
// packages ship with identical files is taken once, from the first; different contents under one
// name fail. Writes merge/".ready.json" with `fingerprint` and checks the result is ready.
Status merge_packages(const std::vector<std::filesystem::path>& packages,
                      const std::filesystem::path& merge, std::string_view fingerprint);

}  // namespace dravnel::expert_skills
