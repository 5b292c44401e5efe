#pragma once
// The Skills preparation: brings the agent's shared Skills directory into exactly the state a
// catalog describes (every Skill of every expert unpacked, verified and installed, an installed
// manifest and an installed catalog), and the restore of the installed catalog after a failure.
//
// Both hold the ExpertSkillsState lock for their whole run; callers take the agent's client slot
// first (the lock order of the agent state), so the agent cannot start meanwhile.
#include <filesystem>
#include <string_view>
#include <vector>

#include "expert_skills/settings.h"
#include "expert_skills/state.h"
#include "expert_skills/transaction.h"
#include "experts/expert.h"
#include "utils/result.h"

namespace dravnel::expert_skills {

inline constexpr std::string_view kInvalidExpertCatalog = "Invalid expert catalog";
inline constexpr std::string_view kUnmanagedLegacyDirectory = "Unmanaged legacy expert directory";
inline constexpr std::string_view kRebuildingManifestFormat =
    "[expert] rebuilding damaged shared Skills manifest: {}";
inline constexpr std::size_t kMaxCatalogExperts = 128;

// Test hooks into the slow path's publish transaction.
struct PreparationHooks {
  PublishProbe publish_probe;
};

// Prepares `experts` in the agent directory and, on success, makes them the prepared catalog. Any
// failure leaves the prepared catalog absent.
Status prepare_shared_skills(ExpertSkillsState& state, const std::vector<experts::Expert>& experts,
                             const std::filesystem::path& agent_dir,
                             const SkillsSettings& settings = {},
                             const PreparationHooks& hooks = {});

// Settles any unfinished transaction, reads the installed catalog (which must still verify),
// rewrites the installed manifest from it when that differs, and makes its experts the prepared
// catalog.
Status restore_installed_catalog(ExpertSkillsState& state, const std::filesystem::path& agent_dir);

}  // namespace dravnel::expert_skills
