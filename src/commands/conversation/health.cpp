/*
 * Asks the running agent for its user agent and turns the outcome into a small record for the
 * page. probe does the asking and gives back either the version text or a reason with an error
 * text. vestomar_health measures the time around it and builds the record. The error text goes to
 * the log only, while the page sees just the reason.
 */
#include "commands/conversation/health.h"

#include "commands/agent/stop_and_wait.h"
#include "utils/log.h"

namespace dravnel::commands::conversation {
namespace {

namespace vm = ::dravnel::vestomar;

struct Unhealthy {
  std::string_view reason;
  std::string error;
};

std::expected<std::string, Unhealthy> probe(const ConversationDeps& deps) {
  // The shared pointer got from the weak link keeps the client alive until the request ends, even
  // if the slot lets go of it meanwhile.
  std::shared_ptr<vm::VestomarClient> client = deps.state->client_weak->lock()->lock();
  if (!client) return std::unexpected(Unhealthy{kReasonDisconnected, std::string(commands::agent::kVestomarNotStarted)});
  auto answer = client->send_request(kGetUserAgent, std::nullopt, deps.settings.health_limit);
  if (!answer) {
    // A timeout means a client that is there but slow, so it is told apart as busy; a broken link
    // gets the same reason as no client at all.
    switch (answer.error().kind) {
      case vm::FailureKind::TimedOut:
        return std::unexpected(Unhealthy{kReasonBusy, std::string(vm::kHealthCheckTimedOut)});
      case vm::FailureKind::LinkFailure:
        return std::unexpected(Unhealthy{kReasonDisconnected, std::move(answer.error().message)});
      case vm::FailureKind::AgentError:
        return std::unexpected(Unhealthy{kReasonError, std::move(answer.error().message)});
    }
  }
  std::string user_agent;
  // A reply that cannot be read as this record counts as an error, although the agent did answer.
  if (auto read = read_record(JsonNode(*answer), "GetUserAgentResponse", {field("userAgent", user_agent)}); !read) {
    return std::unexpected(Unhealthy{kReasonError, read.error()});
  }
  return user_agent;
}

}  // namespace

OrderedJson vestomar_health(const ConversationDeps& deps) {
  const auto started = deps.settings.clock->steady_now();
  const auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deps.settings.clock->steady_now() - started)
        .count();
  };
  auto outcome = probe(deps);
  OrderedJson health = OrderedJson::object();
  if (outcome) {
    log::debug(kLogTarget, "[vestomar-command] health:ok elapsed_ms={} version={}", elapsed_ms(), *outcome);
    health["healthy"] = true;
    health["version"] = *outcome;
    return health;
  }
  log::warn(kLogTarget, "[vestomar-command] health:failed elapsed_ms={} reason={} error={}", elapsed_ms(),
            outcome.error().reason, outcome.error().error);
  health["healthy"] = false;
  health["version"] = kNativeVersion;
  health["reason"] = outcome.error().reason;
  return health;
}

Status register_health(CommandRegistry& registry, const ConversationDeps& deps) {
  return registry.add(std::string(kVestomarHealth), RunMode::Spawned,
                      [deps](const CommandRequest&) -> CommandResult { return vestomar_health(deps); });
}

}  // namespace dravnel::commands::conversation
