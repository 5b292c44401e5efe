#pragma once
// vestomar_load_rollout_history {path}: the conversation's history items for the page to replay
// (the whole rollout file, an unfinished last line tolerated). Inline: it runs on the inline lane,
// never on the window's thread, so a large history does not freeze the window.
#include <string>
#include <string_view>

#include "commands/registry.h"
#include "utils/json.h"

namespace dravnel::commands::conversation {

inline constexpr std::string_view kVestomarLoadRolloutHistory = "vestomar_load_rollout_history";

Result<OrderedJson> vestomar_load_rollout_history(const std::string& path);

Status register_load_rollout_history(CommandRegistry& registry);

}  // namespace dravnel::commands::conversation
