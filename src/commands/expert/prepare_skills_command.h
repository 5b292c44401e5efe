#pragma once
// vestomar_prepare_expert_skills {experts}: brings the agent's shared Skills into the state of the
// expert catalog the page fetched (null when it could not fetch one), refused while the agent
// runs or while a start of it is under way. On failure the installed catalog is restored so the
// agent can still run with the old experts. Spawned; answers the experts as given.
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/registry.h"
#include "commands/agent/starts_in_flight.h"
#include "dravnel_config/agent_paths.h"
#include "expert_skills/preparation.h"
#include "expert_skills/state.h"
#include "experts/expert.h"
#include "vestomar/state.h"

namespace dravnel::commands::expert {

inline constexpr std::string_view kPrepareExpertSkills = "vestomar_prepare_expert_skills";

inline constexpr std::string_view kStopBeforeSkillsUpdate =
    "Stop Vestomar before updating shared expert Skills";
inline constexpr std::string_view kHomeUnavailable = "Home directory is unavailable";
inline constexpr std::string_view kCatalogUnavailable = "Unable to fetch the expert catalog";
inline constexpr std::string_view kUpdateFailedFormat =
    "[expert] update failed; restoring the installed catalog: {}";
inline constexpr std::string_view kNoUsableCatalogFormat =
    "{}; no usable installed expert catalog: {}";

struct PrepareSkillsDeps {
  std::shared_ptr<::dravnel::vestomar::VestomarState> state;
  std::shared_ptr<expert_skills::ExpertSkillsState> skills;
  dravnel_config::Home home = paths::home_dir();
  expert_skills::SkillsSettings settings;
  expert_skills::PreparationHooks hooks;
  // The agent starts under way (null: none are ever made).
  std::shared_ptr<const agent::StartsInFlight> starts;
};

// The command's work with its arguments read: the experts as given on success.
Result<std::vector<experts::Expert>> prepare_expert_skills(
    const PrepareSkillsDeps& deps, std::optional<std::vector<experts::Expert>> experts);

// What the command answers: the experts as given, or, when the update failed (or no catalog was
// fetched) and the installed catalog could be restored, the installed experts, so the interface
// goes on with them and the agent can start. Only a failed restore (or a refusal) fails it.
Result<std::vector<experts::Expert>> prepare_or_restore_expert_skills(
    const PrepareSkillsDeps& deps, std::optional<std::vector<experts::Expert>> experts);

Status register_prepare_skills_command(CommandRegistry& registry, PrepareSkillsDeps deps);

}  // namespace dravnel::commands::expert
