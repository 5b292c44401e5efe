/*
 * Installs a list of experts as the agent's shared Skills and falls back to the installed catalog
 * when that fails. One routine does the work under the client slot, and two entry points differ in
 * what a failed update yields: one gives the error, the other the restored experts if there are
 * any. The command uses the second, so it can succeed with experts other than those it was sent.
 */
#include "commands/expert/prepare_skills_command.h"

#include <fmt/format.h>

#include "experts/expert_json.h"
#include "utils/log.h"

namespace dravnel::commands::expert {
namespace {

constexpr std::string_view kLogTarget = "dravnel::expert_skills";

// The first bad element ends the reading, and its position is added to the error. An empty array
// is a valid list, unlike an absent one, which is later treated as a failed update.
Result<std::vector<experts::Expert>> read_expert_list(JsonNode node) {
  if (!node->is_array()) {
    return fail(json_detail::type_error(*node, "a sequence"));
  }
  std::vector<experts::Expert> list;
  for (std::size_t i = 0; i < node->size(); ++i) {
    auto expert = experts::read_expert(node.child((*node)[i]));
    if (!expert) return fail(fmt::format("{} at index {}", expert.error(), i));
    list.push_back(std::move(*expert));
  }
  return list;
}

// Goes through the expert's own writer and an ordered parse, so the members keep the writer's
// order.
OrderedJson experts_result(const std::vector<experts::Expert>& list) {
  OrderedJson out = OrderedJson::array();
  for (const auto& expert : list) out.push_back(OrderedJson::parse(experts::serialize_expert(expert)));
  return out;
}

// A preparation's result, and the installed experts when a failed update was restored.
struct Preparation {
  Result<std::vector<experts::Expert>> result;
  std::optional<std::vector<experts::Expert>> restored;
};

Preparation run_preparation(const PrepareSkillsDeps& deps,
                            std::optional<std::vector<experts::Expert>> experts) {
  // The slot stays locked to the end, so the agent cannot start while its Skills change. A start
  // under way has left the slot empty while its agent comes up; it counts as a running agent.
  auto client = deps.state->client_slot->lock();
  // Returns without trying a restore, since nothing has been changed yet.
  if (*client || (deps.starts && deps.starts->any())) {
    return {fail(std::string(kStopBeforeSkillsUpdate)), std::nullopt};
  }
  const auto agent_dir = dravnel_config::vestomar_home_dir(deps.home);
  if (!agent_dir) return {fail(std::string(kHomeUnavailable)), std::nullopt};

  // A request without experts counts as a failed preparation, so it still reaches the restore
  // below.
  Status prepared = experts ? expert_skills::prepare_shared_skills(*deps.skills, *experts, *agent_dir,
                                                                   deps.settings, deps.hooks)
                            : fail(std::string(kCatalogUnavailable));
  // Success implies that experts holds a value, which makes the dereference valid.
  if (prepared) return {std::move(*experts), std::nullopt};

  log::warn(kLogTarget, fmt::runtime(kUpdateFailedFormat), prepared.error());
  if (auto restored = expert_skills::restore_installed_catalog(*deps.skills, *agent_dir); !restored) {
    // Both errors are reported, as neither the new nor the installed catalog can be used.
    return {fail(fmt::format(fmt::runtime(kNoUsableCatalogFormat), prepared.error(), restored.error())),
            std::nullopt};
  }
  // Read while the slot is still held, so no other preparation changed it meanwhile.
  return {fail(prepared.error()), *deps.skills->prepared_catalog.lock()};
}

}  // namespace

Result<std::vector<experts::Expert>> prepare_expert_skills(
    const PrepareSkillsDeps& deps, std::optional<std::vector<experts::Expert>> experts) {
  return run_preparation(deps, std::move(experts)).result;
}

Result<std::vector<experts::Expert>> prepare_or_restore_expert_skills(
    const PrepareSkillsDeps& deps, std::optional<std::vector<experts::Expert>> experts) {
  auto preparation = run_preparation(deps, std::move(experts));
  // When nothing was restored, the original failure is passed on below.
  if (!preparation.result && preparation.restored) return std::move(*preparation.restored);
  return std::move(preparation.result);
}

Status register_prepare_skills_command(CommandRegistry& registry, PrepareSkillsDeps deps) {
  auto shared = std::make_shared<const PrepareSkillsDeps>(std::move(deps));
  return registry.add(std::string(kPrepareExpertSkills), RunMode::Spawned,
                      [shared](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        auto experts = TRY(args.get<std::optional<std::vector<experts::Expert>>>(
                            "experts", read_expert_list));
                        return experts_result(
                            TRY(prepare_or_restore_expert_skills(*shared, std::move(experts))));
                      });
}

}  // namespace dravnel::commands::expert
