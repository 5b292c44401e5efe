#pragma once
// Publishing a prepared Skills directory or a new installed catalog through the publish
// transaction, and the recoveries that settle what an interrupted run or an older layout left.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "expert_skills/catalog.h"
#include "expert_skills/layout.h"
#include "expert_skills/manifest.h"
#include "expert_skills/transaction.h"
#include "experts/expert.h"
#include "utils/result.h"

namespace dravnel::expert_skills {

inline constexpr std::string_view kMissingPreparedManifest = "Missing prepared Skill manifest";

// Installs the merged Skills of `merge` with their manifest and a catalog of `experts`. Managed
// Skills of the old installation that the new one lacks are backed up and not reinstalled; with
// `legacy_held` the managed legacy directory goes too.
Status publish_prepared_skills(const std::filesystem::path& merge, const SkillsLayout& layout,
                               const std::optional<ReadyManifest>& installed, bool legacy_held,
                               const std::vector<experts::Expert>& experts,
                               const PublishProbe& probe = {});

// Replaces only the installed catalog file.
Status publish_catalog(const SkillsLayout& layout, const InstalledCatalog& catalog);

// With no installed catalog but a valid installed manifest, republishes the catalog that an
// interrupted staged replacement left in a "stage-<pid>-<n>" directory of the shared Skills
// directory, when one matches the manifest.
Status recover_catalog_from_stage(const SkillsLayout& layout);

// Settles the older single-directory layout: the previous legacy directory becomes the managed
// legacy directory when that is missing, and is removed otherwise.
Status recover_legacy_directory(const SkillsLayout& layout);

}  // namespace dravnel::expert_skills
