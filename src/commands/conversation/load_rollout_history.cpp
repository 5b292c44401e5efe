/*
 * Reads a rollout file and converts its items, in the order they were read, to ordered JSON. It
 * takes no ConversationDeps, so it needs neither a running agent nor the client slot. A failed
 * read is returned as the command's error.
 */
#include "commands/conversation/load_rollout_history.h"

#include "vestomar/rollout.h"

namespace dravnel::commands::conversation {

Result<OrderedJson> vestomar_load_rollout_history(const std::string& path) {
  auto items = TRY(::dravnel::vestomar::read_rollout_history(path, 0, std::nullopt, false));
  OrderedJson list = OrderedJson::array();
  // The count is known, so the array is sized once instead of growing.
  list.get_ref<OrderedJson::array_t&>().reserve(items.size());
  for (const auto& item : items) list.push_back(to_ordered(item));
  return list;
}

Status register_load_rollout_history(CommandRegistry& registry) {
  return registry.add(std::string(kVestomarLoadRolloutHistory), RunMode::Inline,
                      [](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        auto path = TRY(args.get<std::string>("path"));
                        return vestomar_load_rollout_history(path);
                      });
}

}  // namespace dravnel::commands::conversation
