/*
 * Takes a message through checks, records, the send and the follow-up records, in that order. The
 * rollout size read before the turn serves both as the expert attempt's start offset and as the
 * checkpoint in the turn's lifecycle record. An expert task goes from NotSubmitted to Unconfirmed
 * before the send, and to Submitted once the agent has accepted the turn and the history is
 * updated. The expert and lifecycle tables are locked for short steps, while the client slot stays
 * held throughout.
 */
#include "commands/conversation/send_message.h"

#include <sys/stat.h>

#include <mutex>

#include <fmt/format.h>

#include "commands/agent/interrupt.h"
#include "conversations/session_directories.h"
#include "dravnel_config/config_file.h"
#include "expert_history/store.h"
#include "utils/log.h"
#include "utils/os_error.h"
#include "vestomar/conversation_methods.h"
#include "vestomar/rollout.h"

namespace dravnel::commands::conversation {
namespace {

namespace vm = ::dravnel::vestomar;
using experts::ExpertTaskConfiguration;
using experts::SubmissionState;
using expert_history::ExpertAttempt;

// The expert entry of the conversation as step 4 found it.
struct ExpertSend {
  // A copy of the table entry, so it stays usable after the table's lock is released.
  ExpertTaskConfiguration configuration;
};

// Step 4: the expert-configuration checks. Ends the command (successfully, sending nothing) for
// an identical resend of a confirmed submission: `done` is set then.
Result<std::optional<ExpertSend>> check_expert_configuration(vm::VestomarState& state, const SendMessageArgs& args,
                                                             const std::string& identity, std::string& model,
                                                             bool& done) {
  // Held for the whole check, since `configuration` below refers into the table.
  auto table = state.expert_configurations->lock();
  auto entry = table->find(args.session_id);
  if (entry == table->end()) {
    // Without an entry a message passes as a plain one, unless it names a configuration.
    if (args.expert_configuration_id) return fail(std::string(kExpertSessionNotConfigured));
    return std::optional<ExpertSend>();
  }
  const ExpertTaskConfiguration& configuration = entry->second;
  // The id must be given and must match: for an entry with id "c1", a message with "c2" and a
  // message with no id are both stale.
  if (!configuration.handoff_complete || !args.expert_configuration_id ||
      *args.expert_configuration_id != configuration.configuration_id) {
    return fail(std::string(kExpertConfigurationStale));
  }
  switch (configuration.submission_state) {
    // This state is set just before a send and stays when the send fails, so even an identical
    // message is refused here.
    case SubmissionState::Unconfirmed:
      return fail(std::string(kExpertSubmissionUnconfirmed));
    case SubmissionState::Submitted:
      // The same content again counts as a repeat of a delivered message and ends in success;
      // different content would be a second use of the configuration.
      if (configuration.submission == identity) {
        done = true;
        return std::optional<ExpertSend>();
      }
      return fail(std::string(kExpertConfigurationUsed));
    case SubmissionState::NotSubmitted:
      // The expert's model replaces the configured one that the caller put in `model`.
      model = configuration.model;
      break;
  }
  return std::optional<ExpertSend>(ExpertSend{configuration});
}

// The size is used as an offset into the history, so anything but a regular file is refused.
Result<std::uint64_t> rollout_size(const std::string& rollout) {
  struct stat st {};
  if (::stat(rollout.c_str(), &st) != 0) return fail(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return fail(std::string(kInvalidHistoryFile));
  return static_cast<std::uint64_t>(st.st_size);
}

// A null display and a malformed one get different errors. The limit applies to the compact JSON
// text and is inclusive: 4,194,304 bytes pass, 4,194,305 do not.
Status check_expert_display(const Json& display) {
  if (display.is_null()) return fail(std::string(kExpertDisplayMissing));
  auto parts = display.is_object() ? display.find("parts") : display.end();
  if (!display.is_object() || parts == display.end() || !parts->is_array() ||
      dump_compact(display).size() > kMaxExpertDisplayBytes) {
    return fail(std::string(kInvalidExpertDisplay));
  }
  return ok();
}

// The display as the attempt stores it: `layout.nodes` is left out when it repeats `parts`.
Json stored_display(const Json& display) {
  // Works on a copy, so the caller's display keeps its nodes. With parts [a] and layout {nodes:
  // [a], x: 1} the stored layout is {x: 1}; nodes that differ from the parts are kept.
  Json stored = display;
  auto parts = stored.find("parts");
  auto layout = stored.find("layout");
  if (parts == stored.end() || layout == stored.end() || !layout->is_object()) return stored;
  auto nodes = layout->find("nodes");
  if (nodes != layout->end() && json_equal(*nodes, *parts)) layout->erase(nodes);
  return stored;
}

// Steps 8.3 to 8.8: the attempt is checked against the history and appended to it.
Status append_expert_attempt(expert_history::ExpertSessionHistory& history, ExpertAttempt& attempt) {
  // Refers into `attempt`, so it must not be read after the move at the end.
  const auto& context = attempt.context;
  if (!history.attempts.empty()) {
    for (const auto& earlier : history.attempts) {
      // A configuration id may appear once in the whole history, for continuations too.
      if (earlier.context.configuration_id == context.configuration_id) {
        return fail(std::string(kExpertConfigurationAlreadySubmitted));
      }
    }
    const ExpertAttempt& last = history.attempts.back();
    // Start offsets never go down from one attempt to the next. If the last attempt started at 900
    // and the file now has 700 bytes, part of the history is gone; equal offsets are accepted.
    if (last.start_offset > attempt.start_offset) return fail(std::string(kHistoryTruncated));
    if (context.continuation) {
      // A continuation must carry the logical turn id of the last attempt, and that attempt must
      // have been stopped internally or have a decided choice.
      const bool interrupted = last.internal_stop || (last.choice && last.choice->decision);
      if (last.context.logical_turn_id != context.logical_turn_id || !interrupted) {
        return fail(std::string(kNoInterruptedLogicalTask));
      }
    } else {
      // A new task needs a logical turn id that no earlier attempt has, not just one that differs
      // from the last.
      for (const auto& earlier : history.attempts) {
        if (earlier.context.logical_turn_id == context.logical_turn_id) return fail(std::string(kLogicalTaskUsed));
      }
    }
  } else if (context.continuation) {
    return fail(std::string(kNoInterruptedLogicalTask));
  }
  // Older choices keep only the experts' badges.
  for (auto& earlier : history.attempts) {
    // The trimming comes after the checks, so a refused attempt leaves the earlier ones unchanged.
    if (!earlier.choice) continue;
    auto& offer = earlier.choice->offer;
    offer.target = experts::ExpertSnapshot(experts::snapshot_badge(offer.target));
    if (offer.selected) offer.selected = experts::ExpertSnapshot(experts::snapshot_badge(*offer.selected));
  }
  history.attempts.push_back(std::move(attempt));
  return ok();
}

Status record_expert_attempt(expert_history::ExpertHistoryStore& store, const std::string& session_id,
                             ExpertAttempt attempt) {
  // The callback moves the attempt into the history, so it can serve for one call only. Its own
  // refusals come back through TRY, while a false result means that the session had no history to
  // update.
  const bool had_history = TRY(store.update(session_id, [&attempt](expert_history::ExpertSessionHistory& history) {
    return append_expert_attempt(history, attempt);
  }));
  if (!had_history) return fail(std::string(kExpertHistoryNotInitialized));
  return ok();
}

Status confirm_expert_attempt(vm::VestomarState& state, const std::string& session_id,
                              const std::string& configuration_id) {
  const bool had_history = TRY(state.expert_history->update(
      session_id, [&configuration_id](expert_history::ExpertSessionHistory& history) -> Status {
        // Looks at the last attempt alone, because that is where append_expert_attempt put the one
        // being confirmed.
        if (history.attempts.empty() || history.attempts.back().context.configuration_id != configuration_id) {
          return fail(std::string(kExpertSubmissionRecordMissing));
        }
        history.attempts.back().accepted = true;
        return ok();
      }));
  if (!had_history) return fail(std::string(kExpertHistoryNotInitialized));
  // The table changes after the history update has succeeded; if that fails, the entry stays
  // Unconfirmed. An entry that has gone in the meantime is not an error.
  auto table = state.expert_configurations->lock();
  if (auto entry = table->find(session_id); entry != table->end()) {
    entry->second.submission_state = SubmissionState::Submitted;
  }
  return ok();
}

Json send_user_turn_params(const std::string& session_id, const std::string& cwd, const std::string& model,
                           Json items) {
  Json params = Json::object();
  params["approvalPolicy"] = kOnRequest;
  params["conversationId"] = session_id;
  params["cwd"] = cwd;
  // Sent as an explicit null, not left out.
  params["effort"] = nullptr;
  params["items"] = std::move(items);
  params["model"] = model;
  params["sandboxPolicy"] = Json{{"mode", kDangerFullAccess}};
  params["summary"] = kSummaryAuto;
  return params;
}

// Step 11: the Submitted mark with the turn's history checkpoint; the generation it got.
Result<std::uint64_t> mark_submitted(vm::TurnLifecycleTable& table, const std::string& session_id,
                                     const std::optional<ExpertSend>& expert,
                                     vm::HistoryCheckpoint checkpoint) {
  std::uint64_t generation = 0;
  {
    // The check and the insert share one lock, so no other turn can be marked between them. The
    // caller's earlier check gave up its lock and cannot ensure this.
    auto records = table.lock();
    auto found = records->find(session_id);
    if (found != records->end() && vm::is_active(found->second.state)) {
      return fail(std::string(kTaskActiveOrUnconfirmed));
    }
    generation = table.next_generation();
    vm::TurnLifecycle mark;
    if (expert) mark.expert_context = expert->configuration.context;
    mark.history_checkpoint = std::move(checkpoint);
    mark.state = vm::TaskSubmitted{};
    mark.generation = generation;
    // Replaces the whole record; the caller keeps a snapshot of the old one in case the agent
    // refuses.
    records->insert_or_assign(session_id, std::move(mark));
  }
  // Notified outside the lock, so a woken waiter does not find the table still locked by this
  // function.
  table.change_signal().notify();
  return generation;
}

// The agent refused the turn: its mark goes, and the record before it comes back.
void withdraw_mark(vm::TurnLifecycleTable& table, const std::string& session_id, std::uint64_t generation,
                   const std::optional<vm::TurnLifecycleSnapshot>& previous) {
  {
    auto records = table.lock();
    auto found = records->find(session_id);
    // The mark is withdrawn only while it is still this call's own. If it got generation 7 and the
    // record now has 8, or is no longer TaskSubmitted, something newer has happened and must not
    // be overwritten.
    if (found == records->end() || found->second.generation != generation ||
        !std::holds_alternative<vm::TaskSubmitted>(found->second.state)) {
      return;
    }
    if (previous) {
      found->second = *previous;
    } else {
      // There was no record before the mark, so none is left.
      records->erase(found);
    }
  }
  table.change_signal().notify();
}

Status send_turn(const ConversationDeps& deps, vm::VestomarClient& client, const std::string& session_id,
                 const Json& params, std::uint64_t generation,
                 const std::optional<vm::TurnLifecycleSnapshot>& previous) {
  auto answer = client.send_request(kSendUserTurn, params, deps.settings.agent_request_limit);
  if (answer) return ok();
  // Only a refusal by the agent proves that the turn did not start, so it alone withdraws the
  // mark.
  switch (answer.error().kind) {
    case vm::FailureKind::AgentError:
      withdraw_mark(client.lifecycle(), session_id, generation, previous);
      return fail(std::move(answer.error().message));
    case vm::FailureKind::TimedOut:
      // The agent may have taken the turn: the mark stays, as for a broken link.
      return fail(fmt::format(vm::kAgentDidNotAnswer, kSendUserTurn));
    case vm::FailureKind::LinkFailure:
      // The mark stays here too, and the client's own message is returned.
      break;
  }
  return fail(std::move(answer.error().message));
}

void append_layout(vm::VestomarState& state, const std::string& session_id, const Json& layout,
                   std::uint64_t now_ms) {
  // Runs after the agent has accepted the turn, so a missing layout, a missing path or a failed
  // append does not turn the command into a failure.
  if (!layout.is_object()) return;
  auto rollout = lookup(state.rollout_paths, session_id);
  if (!rollout) return;
  if (auto appended = vm::append_rollout_record(*rollout, vm::message_layout_record(layout, now_ms)); !appended) {
    log::warn(kLogTarget, "[vestomar-command] send-message: failed to persist prompt layout session={} error={}",
              session_id, appended.error());
  }
}

Result<std::vector<conversations::PromptPart>> read_parts(JsonNode node) {
  if (!node->is_array()) {
    return fail(json_detail::type_error(*node, "a sequence"));
  }
  std::vector<conversations::PromptPart> parts;
  for (std::size_t i = 0; i < node->size(); ++i) {
    auto part = conversations::read_prompt_part(node.child((*node)[i]));
    // The index counts from zero: a bad third part is reported at `[2]`.
    if (!part) return fail(fmt::format("{} at `[{}]`", part.error(), i));
    parts.push_back(std::move(*part));
  }
  return parts;
}

}  // namespace

Status vestomar_send_message(const ConversationDeps& deps, const SendMessageArgs& args) {
  auto& state = *deps.state;
  const std::string& id = args.session_id;
  log::debug(kLogTarget, "[vestomar-command] send-message:start session={} part_count={}", id, args.parts.size());
  auto slot = state.client_slot->lock();
  auto client = TRY(running_client(*slot));

  std::string runtime_dir;
  // A directory found by the legacy lookup is recorded, so the next message takes it from the map.
  if (auto recorded = lookup(state.runtime_directories, id)) {
    runtime_dir = *recorded;
  } else {
    runtime_dir = TRY(conversations::legacy_session_directory(deps.roots, id));
    record(state.runtime_directories, id, runtime_dir);
  }
  std::string model = dravnel_config::configured_model(deps.settings.home)
                          .value_or(std::string(dravnel_config::kDefaultModel));
  // Covers the parts, the layout and the display as received, before the display is trimmed for
  // storage.
  const std::string identity = conversations::submission_identity(args.parts, args.layout, args.expert_display);

  bool already_sent = false;
  const auto expert = TRY(check_expert_configuration(state, args, identity, model, already_sent));
  // Returns before the check for an active task, so a repeated message succeeds even while its
  // turn is running.
  if (already_sent) {
    log::debug(kLogTarget, "[vestomar-command] send-message:done session={}", id);
    return ok();
  }

  const auto rollout = lookup(state.rollout_paths, id);
  if (!rollout) return fail(std::string(kHistoryPathMissing));
  if (vm::has_active_task(client->lifecycle(), id)) return fail(std::string(kTaskAlreadyActive));
  TRY(commands::agent::interrupt_and_wait(*client, id, deps.settings.interrupt));
  // Read after the wait, because the previous task may add to the file until it has settled.
  const std::uint64_t start_offset = TRY(rollout_size(*rollout));

  if (expert) {
    TRY(check_expert_display(args.expert_display));
    ExpertAttempt attempt;
    {
      // The table was unlocked after the first check, so the entry is looked up again and may have
      // gone.
      auto table = state.expert_configurations->lock();
      auto entry = table->find(id);
      if (entry == table->end()) return fail(std::string(kExpertConfigurationStale));
      attempt.context = entry->second.context;
    }
    attempt.start_offset = start_offset;
    attempt.submitted_at = now_millis(deps);
    attempt.display = stored_display(args.expert_display);
    TRY(record_expert_attempt(*state.expert_history, id, std::move(attempt)));
  } else if (TRY(expert_history::load_expert_history_locked(*state.expert_history, id))) {
    // The session has an expert history but no configuration entry, so a plain message would
    // continue an expert conversation without its expert.
    return fail(std::string(kRestoreExpertConfiguration));
  }

  // Parts are resolved against the chosen workspace, or the session directory when there is none;
  // the turn's cwd is the session directory in both cases.
  const std::string workspace_dir = lookup(state.workspace_directories, id).value_or(runtime_dir);
  const Json params = send_user_turn_params(id, runtime_dir, model, conversations::turn_items(args.parts, workspace_dir));
  if (expert) {
    // Set before the send, so that a run that breaks off cannot be repeated unnoticed. The
    // identity is stored for recognising a repeat later.
    auto table = state.expert_configurations->lock();
    if (auto entry = table->find(id); entry != table->end()) {
      entry->second.submission_state = SubmissionState::Unconfirmed;
      entry->second.submission = identity;
    }
  }

  // Inside the lambda TRY returns to `sent`, not out of the command, so every failure of these
  // steps reaches the log line below.
  auto sent = [&]() -> Status {
    // Must be taken before mark_submitted, which overwrites the record.
    const auto previous = vm::lifecycle_snapshot(client->lifecycle(), id);
    const std::uint64_t generation =
        TRY(mark_submitted(client->lifecycle(), id, expert, vm::HistoryCheckpoint{*rollout, start_offset}));
    TRY(send_turn(deps, *client, id, params, generation, previous));
    if (expert) TRY(confirm_expert_attempt(state, id, expert->configuration.configuration_id));
    return ok();
  }();
  if (!sent) {
    log::debug(kLogTarget, "[vestomar-command] send-message:failed session={} error={}", id, sent.error());
    return sent;
  }
  append_layout(state, id, args.layout, now_millis(deps));
  log::debug(kLogTarget, "[vestomar-command] send-message:done session={}", id);
  return ok();
}

Status register_send_message(CommandRegistry& registry, const ConversationDeps& deps) {
  return registry.add(std::string(kVestomarSendMessage), RunMode::Spawned,
                      [deps](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        SendMessageArgs send;
                        send.session_id = TRY(args.get<std::string>("sessionId"));
                        send.parts = TRY(args.get<std::vector<conversations::PromptPart>>("parts", read_parts));
                        // An absent layout or display becomes a JSON null: append_layout skips it,
                        // and check_expert_display reports it as missing.
                        send.layout = TRY(args.get<std::optional<Json>>("layout")).value_or(Json());
                        send.expert_configuration_id =
                            TRY(args.get<std::optional<std::string>>("expertConfigurationId"));
                        send.expert_display = TRY(args.get<std::optional<Json>>("expertDisplay")).value_or(Json());
                        TRY(vestomar_send_message(deps, send));
                        return OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::conversation
