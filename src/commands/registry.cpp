/*
 * Stores command handlers by name and builds the texts for bad arguments.
 */
#include "commands/registry.h"

#include <fmt/format.h>

namespace dravnel::commands {

Status CommandRegistry::add(std::string name, RunMode mode, CommandHandler handler) {
  // A duplicate leaves the first handler in place. The test also comes before name is moved from,
  // as the message needs it.
  if (entries_.contains(name)) return fail(fmt::format("command {} registered twice", name));
  entries_.emplace(std::move(name), Entry{mode, std::move(handler)});
  return {};
}

// The pointer stays valid while other commands are added, because std::map does not move its
// elements.
const CommandRegistry::Entry* CommandRegistry::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::pair<std::string, RunMode>> CommandRegistry::list() const {
  std::vector<std::pair<std::string, RunMode>> out;
  out.reserve(entries_.size());
  // The map's order makes the list sorted by name, whatever the registration order.
  for (const auto& [name, entry] : entries_) out.emplace_back(name, entry.mode);
  return out;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format(fmt::runtime(kMissingKeyFormat), command, key);
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view error) {
  return fmt::format(fmt::runtime(kInvalidArgsFormat), command, key, error);
}

}  // namespace dravnel::commands
