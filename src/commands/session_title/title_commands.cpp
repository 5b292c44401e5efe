/*
 * Registers the commands that list, record, set and delete conversation titles. Every handler
 * captures the same shared title state, so they all act on one store, and all run spawned. A call
 * reads its arguments, makes one session_titles call and answers with that call's JSON or with
 * null; a failure at either step is returned instead. The updates that need a timestamp take it
 * from a shared clock helper.
 */
#include "commands/session_title/title_commands.h"

#include <cstdint>
#include <string>

#include "session_titles/store.h"
#include "session_titles/title_updates.h"
#include "utils/text.h"

namespace dravnel::commands::session_title {
namespace {

using session_titles::SessionTitleState;

}  // namespace

Status register_session_title_commands(CommandRegistry& registry,
                                       std::shared_ptr<SessionTitleState> titles,
                                       std::shared_ptr<runtime::Clock> clock) {
  // Holds the clock and reads it when called, so each update is stamped with the time of its own
  // request and not of registration.
  auto now = [clock] { return millis_since_epoch(clock->system_now()); };
  TRY(registry.add(std::string(kSessionTitleList), RunMode::Spawned,
                   [titles](const CommandRequest&) -> CommandResult {
                     const auto file = TRY(session_titles::list_titles(*titles));
                     return session_titles::title_metadata_json(file);
                   }));
  TRY(registry.add(std::string(kSessionTitleRecordPrompt), RunMode::Spawned,
                   [titles, now](const CommandRequest& request) -> CommandResult {
                     Args args(request);
                     const auto session_id = TRY(args.get<std::string>("sessionId"));
                     const auto text = TRY(args.get<std::string>("text"));
                     // The result decides the answer: unlike the setters below, this update
                     // returns data to the page and not null.
                     const auto result =
                         TRY(session_titles::record_prompt(*titles, session_id, text, now()));
                     return session_titles::record_prompt_result_json(result);
                   }));
  TRY(registry.add(std::string(kSessionTitleSetAuto), RunMode::Spawned,
                   [titles, now](const CommandRequest& request) -> CommandResult {
                     // Keys are read in order and the first failure wins. An empty arguments
                     // object gives "command session_title_set_auto missing required key
                     // sessionId", with title and promptTextCount never looked at.
                     Args args(request);
                     const auto session_id = TRY(args.get<std::string>("sessionId"));
                     const auto title = TRY(args.get<std::string>("title"));
                     const auto count = TRY(args.get<std::uint64_t>("promptTextCount"));
                     TRY(session_titles::set_auto_title(*titles, session_id, title, count, now()));
                     return OrderedJson(nullptr);
                   }));
  TRY(registry.add(std::string(kSessionTitleSetManual), RunMode::Spawned,
                   [titles, now](const CommandRequest& request) -> CommandResult {
                     Args args(request);
                     const auto session_id = TRY(args.get<std::string>("sessionId"));
                     const auto title = TRY(args.get<std::string>("title"));
                     // Takes no prompt count, unlike the automatic title; a refused title comes
                     // back as the store's error text.
                     TRY(session_titles::set_manual_title(*titles, session_id, title, now()));
                     return OrderedJson(nullptr);
                   }));
  // Captures only the store, since removing an entry passes no timestamp.
  return registry.add(std::string(kSessionTitleDelete), RunMode::Spawned,
                      [titles](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        const auto session_id = TRY(args.get<std::string>("sessionId"));
                        TRY(session_titles::remove_title_entry(*titles, session_id));
                        return OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::session_title
