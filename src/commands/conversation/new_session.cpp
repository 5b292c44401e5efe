/*
 * Creates a conversation at the agent in a freshly prepared session directory and subscribes to
 * its events. The client slot stays locked from the check for a running agent to the end, so other
 * commands that need the slot wait for the complete sequence. The id in the agent's answer links
 * the rest: it goes into the directory's marker, keys the shared bindings and names the
 * conversation to listen to.
 */
#include "commands/conversation/new_session.h"

#include "utils/log.h"
#include "utils/text.h"
#include "vestomar/base_instructions.h"
#include "vestomar/conversation_methods.h"

namespace dravnel::commands::conversation {
namespace {

namespace vm = ::dravnel::vestomar;

Result<vm::NewConversationResponse> ask_for_conversation(const ConversationDeps& deps, vm::VestomarClient& client,
                                                         const std::string& session_dir) {
  vm::NewConversationParams params;
  params.cwd = session_dir;
  params.approval_policy = std::string(kOnRequest);
  // The instructions are built for the session directory, the same one the agent gets as cwd, not
  // for the directory the page asked for.
  params.base_instructions = vm::build_base_instructions(session_dir, std::nullopt, deps.settings.home);
  return vm::new_conversation(client, params, deps.settings.agent_request_limit);
}

}  // namespace

Result<OrderedJson> vestomar_new_session(const ConversationDeps& deps,
                                         const std::optional<std::string>& directory) {
  auto& state = *deps.state;
  log::debug(kLogTarget, "[vestomar-command] new-session:start");
  auto slot = state.client_slot->lock();
  auto client = TRY(running_client(*slot));
  // Comes after the client check, so that no directory is prepared when no agent runs.
  const std::string session_dir =
      TRY(conversations::prepare_session_directory(deps.roots, directory, now_millis(deps)));

  auto response = ask_for_conversation(deps, *client, session_dir);
  if (!response) {
    log::error(kLogTarget, "[vestomar-command] new-session:failed {}", response.error());
    return fail(std::move(response).error());
  }
  const std::string& id = response->conversation_id;
  conversations::write_session_marker(session_dir, id);
  // A blank path from the agent counts as none: no rollout binding is recorded and the page gets
  // null.
  const std::optional<std::string> rollout = path_text(response->rollout_path);

  record(state.runtime_directories, id, session_dir);
  record(state.workspace_directories, id, session_dir);
  if (rollout) record(state.rollout_paths, id, *rollout);

  // The bindings are recorded first, so they are in place before this conversation's events are
  // asked for. A failure here fails the command, with the marker and bindings left as written.
  if (auto subscribed = vm::add_conversation_listener(*client, id); !subscribed) {
    log::error(kLogTarget, "[vestomar-command] new-session:add-listener-failed session={} error={}", id,
               subscribed.error());
    return fail(std::move(subscribed).error());
  }
  log::debug(kLogTarget, "[vestomar-command] new-session:done session={} directory={} rollout={}", id,
             session_dir, or_none(rollout));

  // The requested directory, trimmed, goes back as workspacePath, whereas cwd and directory both
  // name the session directory.
  const std::optional<std::string> workspace = path_text(directory);
  Json result = Json::object();
  result["conversationId"] = id;
  result["cwd"] = session_dir;
  result["directory"] = session_dir;
  result["model"] = response->model;
  result["rolloutPath"] = rollout ? Json(*rollout) : Json(nullptr);
  result["workspacePath"] = workspace ? Json(*workspace) : Json(nullptr);
  return to_ordered(result);
}

Status register_new_session(CommandRegistry& registry, const ConversationDeps& deps) {
  return registry.add(std::string(kVestomarNewSession), RunMode::Spawned,
                      [deps](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        auto directory = TRY(args.get<std::optional<std::string>>("directory"));
                        return vestomar_new_session(deps, directory);
                      });
}

}  // namespace dravnel::commands::conversation
