/*
 * Puts the four reaction commands into the registry as thin adapters over the reaction store. Each
 * handler reads its arguments first and calls the store only once they are valid, so a refused
 * argument leaves the reactions unchanged. The handlers hold the shared state by value, which
 * keeps it alive for spawned runs after registration has returned. Registration stops at the first
 * add that fails.
 */
#include "commands/assistant_reaction/reaction_commands.h"

#include <string>

#include "assistant_reactions/store.h"
#include "utils/text.h"

namespace dravnel::commands::assistant_reaction {

namespace store = assistant_reactions;

Status register_assistant_reaction_commands(CommandRegistry& registry,
                                            std::shared_ptr<store::AssistantReactionState> reactions,
                                            std::shared_ptr<runtime::Clock> clock) {
  TRY(registry.add(std::string(kAssistantReactionList), RunMode::Spawned,
                   [reactions](const CommandRequest&) -> CommandResult {
                     const auto file = TRY(store::list_reactions(*reactions));
                     return store::reaction_metadata_json(file);
                   }));
  // Only this command captures the clock, because only it stamps a time.
  TRY(registry.add(std::string(kAssistantReactionSet), RunMode::Spawned,
                   [reactions, clock](const CommandRequest& request) -> CommandResult {
                     Args args(request);
                     const auto session_id = TRY(args.get<std::string>("sessionId"));
                     const auto message_id = TRY(args.get<std::string>("messageId"));
                     // The converter turns the text into the enum while the arguments are read, so
                     // an unknown reaction fails here and set_reaction is not reached.
                     const auto reaction =
                         TRY(args.get<store::AssistantReaction>("reaction", store::read_reaction));
                     // The clock is read when the command runs, not at registration, so two calls
                     // get their own times in milliseconds.
                     TRY(store::set_reaction(*reactions, session_id, message_id, reaction,
                                             millis_since_epoch(clock->system_now())));
                     return OrderedJson(nullptr);
                   }));
  TRY(registry.add(std::string(kAssistantReactionClear), RunMode::Spawned,
                   [reactions](const CommandRequest& request) -> CommandResult {
                     Args args(request);
                     const auto session_id = TRY(args.get<std::string>("sessionId"));
                     const auto message_id = TRY(args.get<std::string>("messageId"));
                     TRY(store::clear_reaction(*reactions, session_id, message_id));
                     return OrderedJson(nullptr);
                   }));
  // The last add's status is the result of the whole registration.
  return registry.add(std::string(kAssistantReactionDeleteSession), RunMode::Spawned,
                      [reactions](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        const auto session_id = TRY(args.get<std::string>("sessionId"));
                        TRY(store::delete_session_reactions(*reactions, session_id));
                        return OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::assistant_reaction
