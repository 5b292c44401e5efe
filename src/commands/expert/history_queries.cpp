/*
 * Answers read-only queries about a conversation's expert tasks from its stored history, the
 * prepared catalog and its rollout file. Each query starts by loading the history bound to the
 * session id and answers null without one. Replay and recovery then use the attempts' start
 * offsets to cut the rollout into ranges, reading the file anew on each call.
 */
#include "commands/expert/history_queries.h"

#include <algorithm>

#include "commands/expert/bound_history.h"
#include "expert_history/views.h"
#include "experts/expert_json.h"
#include "vestomar/rollout.h"

namespace dravnel::commands::expert {
namespace {

namespace vm = ::dravnel::vestomar;

// Stored records keep their declared member order: parse the writer's text into an ordered value.
OrderedJson ordered_record(const std::string& text) { return OrderedJson::parse(text); }

// Items that are no objects or have no string type are passed over, and an empty range gives
// false.
bool has_task_started(const std::vector<Json>& items) {
  return std::any_of(items.begin(), items.end(), [](const Json& item) {
    if (!item.is_object()) return false;
    auto type = item.find("type");
    return type != item.end() && type->is_string() && *type == vm::kEventTaskStarted;
  });
}

using Handler = Result<OrderedJson> (*)(const ExpertCommandDeps&, const std::string&);

Status add_query(CommandRegistry& registry, std::string_view name, const ExpertCommandDeps& deps, Handler handler) {
  return registry.add(std::string(name), RunMode::Spawned, [deps, handler](const CommandRequest& request) -> CommandResult {
    Args args(request);
    auto session_id = TRY(args.get<std::string>("sessionId"));
    return handler(deps, session_id);
  });
}

// Replay and recovery produce plain Json, so these adapters convert it to the ordered type that
// the shared Handler signature asks for.
Result<OrderedJson> replay_value(const ExpertCommandDeps& deps, const std::string& id) {
  return to_ordered(TRY(vestomar_expert_replay(deps, id)));
}
Result<OrderedJson> recovery_value(const ExpertCommandDeps& deps, const std::string& id) {
  return to_ordered(TRY(vestomar_expert_recovery(deps, id)));
}

}  // namespace

Result<OrderedJson> vestomar_expert_history(const ExpertCommandDeps& deps, const std::string& session_id) {
  const auto history = TRY(load_bound_expert_history(*deps.state, session_id));
  if (!history) return OrderedJson(nullptr);
  return ordered_record(expert_history::serialize_expert_history(*history));
}

Result<OrderedJson> vestomar_expert_definition(const ExpertCommandDeps& deps, const std::string& session_id) {
  const auto history = TRY(load_bound_expert_history(*deps.state, session_id));
  // The order of the tests matters: each one makes the next access valid, as back() on an empty
  // list is undefined.
  if (!history || history->attempts.empty() || !history->attempts.back().context.expert) return OrderedJson(nullptr);
  const std::string& wanted = history->attempts.back().context.expert->id;
  auto catalog = deps.skills->prepared_catalog.lock();
  if (!*catalog) return OrderedJson(nullptr);
  for (const auto& expert : **catalog) {
    if (expert.id == wanted) return ordered_record(experts::serialize_expert(expert));
  }
  return OrderedJson(nullptr);
}

Result<Json> vestomar_expert_replay(const ExpertCommandDeps& deps, const std::string& session_id) {
  const auto history = TRY(load_bound_expert_history(*deps.state, session_id));
  if (!history) return Json(nullptr);
  const auto& attempts = history->attempts;
  Json segments = Json::array();
  // Without attempts there is no end, so the first segment holds the whole rollout. Attempts
  // starting at 100 and 250 give the ranges 0 to 100, 100 to 250, and 250 to the end.
  const std::optional<std::uint64_t> first_start =
      attempts.empty() ? std::nullopt : std::optional(attempts.front().start_offset);
  auto before = TRY(vm::read_rollout_history(history->rollout_path, 0, first_start, false));
  segments.push_back(Json{{"attempt", nullptr}, {"events", std::move(before)}});
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    const std::optional<std::uint64_t> end =
        i + 1 < attempts.size() ? std::optional(attempts[i + 1].start_offset) : std::nullopt;
    auto items = TRY(vm::read_rollout_history(history->rollout_path, attempts[i].start_offset, end, true));
    // An attempt without a started task gets no segment, yet its start still ends the range before
    // it, so its events do not slip into a neighbour's segment.
    if (!has_task_started(items)) continue;
    segments.push_back(Json{{"attempt", expert_history::attempt_view(attempts[i])}, {"events", std::move(items)}});
  }
  return Json{{"segments", std::move(segments)}};
}

Result<Json> vestomar_expert_recovery(const ExpertCommandDeps& deps, const std::string& session_id) {
  const auto history = TRY(load_bound_expert_history(*deps.state, session_id));
  if (!history || history->attempts.empty()) return Json(nullptr);
  const auto& last = history->attempts.back();
  // The same range and classification as the continuation check of the configure command, so the
  // status reported here follows the same reading of the last attempt.
  const auto items = TRY(vm::read_rollout_history(history->rollout_path, last.start_offset, std::nullopt, true));
  const auto outcome = vm::classify_task_outcome(attempt_facts(last), items);
  return Json{{"status", vm::task_outcome_status(outcome)},
              {"attempt", expert_history::attempt_view(last)},
              {"policy", expert_history::recommendation_policy_value(history->policy)}};
}

Status register_history_queries(CommandRegistry& registry, const ExpertCommandDeps& deps) {
  TRY(add_query(registry, kVestomarExpertHistory, deps, vestomar_expert_history));
  TRY(add_query(registry, kVestomarExpertDefinition, deps, vestomar_expert_definition));
  TRY(add_query(registry, kVestomarExpertReplay, deps, replay_value));
  return add_query(registry, kVestomarExpertRecovery, deps, recovery_value);
}

}  // namespace dravnel::commands::expert
