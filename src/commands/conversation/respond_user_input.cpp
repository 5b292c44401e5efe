/*
 * Checks that the question is pending, passes the answers to the running client and removes the
 * entry once that succeeds. The registered handler parses both arguments first, with read_answers
 * as the reader for the answers, so malformed input ends the command before the shared state is
 * touched.
 */
#include "commands/conversation/respond_user_input.h"

#include <fmt/format.h>

#include "utils/log.h"

namespace dravnel::commands::conversation {

Status vestomar_respond_user_input(const ConversationDeps& deps, std::uint64_t request_id,
                                   const std::map<std::string, std::string>& answers) {
  auto& state = *deps.state;
  log::debug(kLogTarget, "[vestomar-command] respond-user-input:start request_id={}", request_id);
  // The lock is a temporary that ends with the condition, so it is released before the client slot
  // is locked.
  if (!state.pending_approvals->lock()->contains(request_id)) return fail(fmt::format(kRequestNotPending, request_id));
  auto slot = state.client_slot->lock();
  auto client = TRY(running_client(*slot));
  if (auto answered = client->respond_to_user_input(request_id, answers); !answered) {
    log::debug(kLogTarget, "[vestomar-command] respond-user-input:failed request_id={} error={}", request_id,
               answered.error());
    return answered;
  }
  // Skipped when the answer fails, which leaves the question pending.
  state.pending_approvals->lock()->erase(request_id);
  log::debug(kLogTarget, "[vestomar-command] respond-user-input:done request_id={}", request_id);
  return ok();
}

// An empty object gives an empty map; null, arrays and plain values are refused. One answer that
// is not a string refuses the whole set, so a partial map is not returned.
Result<std::map<std::string, std::string>> read_answers(JsonNode node) {
  if (!node->is_object()) return fail(json_detail::type_error(*node, "a map"));
  std::map<std::string, std::string> answers;
  for (const auto& [question, answer] : node->items()) {
    if (!answer.is_string()) {
      // The question's key goes into the error to show which member was wrong.
      return fail(json_detail::at_member(json_detail::type_error(answer, "a string"), question));
    }
    answers.emplace(question, answer.get<std::string>());
  }
  return answers;
}

Status register_respond_user_input(CommandRegistry& registry, const ConversationDeps& deps) {
  return registry.add(std::string(kVestomarRespondUserInput), RunMode::Spawned,
                      [deps](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        auto request_id = TRY(args.get<std::uint64_t>("requestId"));
                        using Answers = std::map<std::string, std::string>;
                        auto answers = TRY(args.get<Answers>("answers", read_answers));
                        TRY(vestomar_respond_user_input(deps, request_id, answers));
                        return OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::conversation
