/*
 * Derives the paths of the Skills files from one agent directory by joining fixed names onto it.
 * The functions are plain path joins: they read nothing from disk and create nothing, so a caller
 * has to create or check a directory before it relies on one. With agent_dir A, legacy_dir() is
 * A/skills/dravnel-experts.
 */
#pragma once
// Where the Skills files live in the agent directory A (~/.dravnel/.vestomar).
#include <filesystem>
#include <string_view>

#include "expert_skills/manifest.h"

namespace dravnel::expert_skills {

inline constexpr std::string_view kInstalledManifestName = ".dravnel-experts.json";
inline constexpr std::string_view kInstalledCatalogName = ".dravnel-experts.catalog.json";
inline constexpr std::string_view kPackageCacheDirName = "expert-packages";
inline constexpr std::string_view kStagingRootDirName = "expert-staging";
inline constexpr std::string_view kTransactionDirName = "expert-skills-transaction";
inline constexpr std::string_view kCleanupDirName = "expert-skills-cleanup";
inline constexpr std::string_view kPreviousLegacyDirName = "expert-skills-previous";

struct SkillsLayout {
  std::filesystem::path agent_dir;

  std::filesystem::path shared_skills() const { return agent_dir / kSkillsDirName; }
  std::filesystem::path legacy_dir() const { return shared_skills() / kLegacyDirName; }
  // Beside "skills" rather than inside it, unlike legacy_dir(), so it does not sit among the
  // shared Skills.
  std::filesystem::path previous_legacy_dir() const { return agent_dir / kPreviousLegacyDirName; }
  std::filesystem::path transaction() const { return agent_dir / kTransactionDirName; }
  std::filesystem::path package_cache() const { return agent_dir / kPackageCacheDirName; }
  std::filesystem::path staging_root() const { return agent_dir / kStagingRootDirName; }
};

}  // namespace dravnel::expert_skills
