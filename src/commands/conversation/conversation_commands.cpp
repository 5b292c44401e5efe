/*
 * Registers the conversation commands by calling each command's own register function in turn. The
 * first failure stops the sequence and is returned, so the registrations after it are not
 * attempted. The shared dependencies are handed to the registrations by reference, and a handler
 * that needs them later has to keep its own copy, as the activate and delete handlers do.
 */
#include "commands/conversation/conversation_commands.h"

#include "commands/conversation/activate_session.h"
#include "commands/conversation/delete_session.h"
#include "commands/conversation/health.h"
#include "commands/conversation/interrupt_turn.h"
#include "commands/conversation/list_approvals.h"
#include "commands/conversation/list_sessions.h"
#include "commands/conversation/load_rollout_history.h"
#include "commands/conversation/new_session.h"
#include "commands/conversation/respond_approval.h"
#include "commands/conversation/respond_user_input.h"
#include "commands/conversation/send_message.h"

namespace dravnel::commands::conversation {

Status register_conversation_commands(CommandRegistry& registry, const ConversationDeps& deps) {
  TRY(register_new_session(registry, deps));
  TRY(register_activate_session(registry, deps));
  TRY(register_list_sessions(registry, deps));
  TRY(register_delete_session(registry, deps));
  TRY(register_health(registry, deps));
  TRY(register_send_message(registry, deps));
  TRY(register_interrupt(registry, deps));
  TRY(register_list_approvals(registry, deps));
  TRY(register_respond_approval(registry, deps));
  TRY(register_respond_user_input(registry, deps));
  // Loading history takes no dependencies. As the last step, its status is the result of the whole
  // registration.
  return register_load_rollout_history(registry);
}

}  // namespace dravnel::commands::conversation
