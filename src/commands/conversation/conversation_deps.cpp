/*
 * Small helpers for the conversation commands: the time, the client check and access to the
 * per-conversation text maps. The map helpers each lock one table for the length of the call and
 * hand back copies, so no reference into a table outlives its lock.
 */
#include "commands/conversation/conversation_deps.h"

#include "commands/agent/stop_and_wait.h"

namespace dravnel::commands::conversation {

std::uint64_t now_millis(const ConversationDeps& deps) {
  const auto since_epoch = deps.settings.clock->system_now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A negative count cast to unsigned would wrap to a huge time: -1 would become
  // 18446744073709551615.
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

Result<std::shared_ptr<::dravnel::vestomar::VestomarClient>> running_client(
    const std::shared_ptr<::dravnel::vestomar::VestomarClient>& slot) {
  if (!slot) return fail(std::string(commands::agent::kVestomarNotStarted));
  return slot;
}

std::optional<std::string> lookup(const TextMap& map, const std::string& id) {
  auto table = map->lock();
  auto found = table->find(id);
  if (found == table->end()) return std::nullopt;
  return found->second;
}

void record(const TextMap& map, const std::string& id, const std::string& value) {
  map->lock()->insert_or_assign(id, value);
}

// Finding and erasing happen under one lock, so two callers cannot both take the same value.
std::optional<std::string> take(const TextMap& map, const std::string& id) {
  auto table = map->lock();
  auto found = table->find(id);
  if (found == table->end()) return std::nullopt;
  std::string value = std::move(found->second);
  table->erase(found);
  return value;
}

// The view borrows from `text`, so the optional must outlive its use.
std::string_view or_none(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view("<none>");
}

}  // namespace dravnel::commands::conversation
