/*
 * Runs one title job from start to clean-up on the calling thread. generate() walks the steps in
 * order and leaves at the first failure; run() reports that failure and then calls clean_up(),
 * which undoes just the steps recorded in cleanup_. Requests to the agent are made under the
 * client slot's lock after a check that the client is still the original one, while the answer
 * arrives over the event subscription taken at the start. The title passes from read_answer
 * through clean_title to store, which emits the update event.
 */
#include "session_titles/title_job.h"

#include <optional>
#include <variant>

#include <fmt/format.h>

#include "session_titles/job_folders.h"
#include "session_titles/title_answer.h"
#include "session_titles/title_text.h"
#include "session_titles/title_updates.h"
#include "utils/log.h"
#include "utils/remove_tree.h"
#include "utils/text.h"
#include "vestomar/conversation_methods.h"

namespace dravnel::session_titles {
namespace {

constexpr std::string_view kLogTarget = "dravnel::commands::vestomar";
constexpr std::string_view kSendUserTurn = "sendUserTurn";

using vestomar::VestomarClient;
using vestomar::VestomarEvent;

// What the clean-up must undo, filled step by step.
struct TitleJobCleanup {
  // Each field is set after its step succeeds and before the next step can fail; an empty field
  // makes the clean-up skip that part.
  std::optional<std::string> conversation_id;
  std::optional<std::string> rollout_path;
  std::optional<std::filesystem::path> directory;
};

class TitleJobRun {
 public:
  TitleJobRun(const TitleJobDeps& deps, const vestomar::TitleJob& job) : deps_(deps), job_(job) {}

  void run() {
    if (auto generated = generate(); !generated) report_failure(generated.error());
    clean_up();
  }

 private:
  std::uint64_t now() const { return millis_since_epoch(deps_.settings.clock->system_now()); }

  void emit(std::string_view event, const OrderedJson& payload) const {
    if (deps_.events) deps_.events->emit(event, payload);
  }

  // Runs `call` with the client the job started with, holding the client slot for it.
  template <class Call>
  auto with_client(Call call) -> decltype(call(std::declval<VestomarClient&>())) {
    // `slot` stays locked until `call` has returned, so `call` must not take the client slot
    // again. An origin that has expired yields null, which never equals the non-null client in the
    // slot, so it counts as a restart.
    auto slot = deps_.client_slot->lock();
    if (!*slot) return fail(std::string(kVestomarNotStarted));
    if (*slot != origin_.lock()) return fail(std::string(kVestomarRestarted));
    return call(**slot);
  }

  Status subscribe() {
    auto slot = deps_.client_slot->lock();
    if (!*slot) return fail(std::string(kVestomarNotStarted));
    origin_ = *slot;
    events_ = (*slot)->subscribe_events();
    return ok();
  }

  Status generate() {
    TRY(subscribe());
    const auto root = session_title_jobs_root(deps_.titles->file);
    const auto directory = TRY(create_title_job_dir(root, now(), job_.key.second));
    cleanup_.directory = directory;
    const auto created = TRY(with_client([&](VestomarClient& client) {
      vestomar::NewConversationParams params;
      params.model = std::string(kTitleModel);
      params.cwd = directory.string();
      params.approval_policy = std::string(kTitleApprovalPolicy);
      params.base_instructions = std::string(kTitleInstructions);
      params.include_apply_patch_tool = false;
      return vestomar::new_conversation(client, params);
    }));
    conversation_ = created.conversation_id;
    cleanup_.conversation_id = created.conversation_id;
    cleanup_.rollout_path = path_text(created.rollout_path);
    // The set is locked only after with_client has let go of the client slot. Inserting here means
    // the conversation is already marked as a background one when the listener is added and the
    // turn is sent.
    deps_.background_conversations->lock()->insert(conversation_);
    TRY(with_client([&](VestomarClient& client) {
      return vestomar::add_conversation_listener(client, conversation_);
    }));
    TRY(with_client([&](VestomarClient& client) {
      return client.request(kSendUserTurn, send_user_turn_params(directory.string()));
    }));
    const TitleAnswer answer = TRY(read_answer());
    const std::string title = clean_title(answer.final_message, answer.deltas);
    if (title.empty()) return fail(std::string(kTitleEmptyAnswer));
    return store(title);
  }

  Json send_user_turn_params(const std::string& directory) const {
    Json item = Json::object();
    item["type"] = "text";
    item["data"] = Json{{"text", build_title_user_text(job_.prompt_texts)}};
    Json params = Json::object();
    params["conversationId"] = conversation_;
    params["items"] = Json::array({std::move(item)});
    params["cwd"] = directory;
    params["approvalPolicy"] = kTitleApprovalPolicy;
    params["sandboxPolicy"] = Json{{"mode", kTitleSandboxMode}};
    params["model"] = kTitleModel;
    params["effort"] = nullptr;
    params["summary"] = kTitleReasoningSummary;
    return params;
  }

  Result<TitleAnswer> read_answer() {
    // One fixed point in time for the whole answer: events received on the way, including those of
    // other conversations, do not extend it. The steady clock keeps it unaffected by changes to
    // the wall clock.
    const auto deadline = std::chrono::steady_clock::now() + deps_.settings.turn_limit;
    TitleAnswer answer;
    while (true) {
      auto received = events_.recv(deadline);
      if (auto* error = std::get_if<runtime::RecvError>(&received)) {
        if (*error == runtime::RecvError::TimedOut) return fail(std::string(kTitleTimedOut));
        return fail(fmt::format(kTitleStreamClosed, kChannelClosed));
      }
      // The missed events may have held deltas, the final message or the end itself, so the job
      // fails instead of making a title from a partial answer.
      if (auto* lagged = std::get_if<runtime::Lagged>(&received)) {
        return fail(fmt::format(kTitleStreamClosed, fmt::format(kChannelLagged, lagged->missed)));
      }
      const auto& event = std::get<VestomarEvent>(received);
      if (event.conversation_id != conversation_) continue;
      const auto outcome = apply_title_event(event.msg, answer);
      if (outcome.kind == TitleEventOutcome::Kind::Complete) return answer;
      if (outcome.kind == TitleEventOutcome::Kind::Failed) return fail(outcome.failure);
    }
  }

  Status store(const std::string& title) {
    const auto& [session_id, generation_seq] = job_.key;
    const auto count = TRY(store_generated_title(*deps_.titles, session_id, title, generation_seq,
                                                 job_.prompt_text_count, now()));
    // No count means the title was not stored; the job still ends without error, with neither an
    // update nor a failure event.
    if (!count) return ok();
    OrderedJson payload = OrderedJson::object();
    payload["generationSeq"] = generation_seq;
    payload["promptTextCount"] = *count;
    payload["sessionId"] = session_id;
    payload["title"] = clip_title(title);
    emit(kSessionTitleUpdated, payload);
    return ok();
  }

  void report_failure(const std::string& message) const {
    log::warn(kLogTarget, "[session-title] generation failed session={} seq={} error={}",
              job_.key.first, job_.key.second, message);
    emit(kTitleGenerationFailedEvent, title_generation_event(job_));
  }

  void clean_up() {
    // The conversation goes before the folder it was given as its working directory. A failure in
    // either part is logged and does not stop the other.
    if (cleanup_.conversation_id) forget_conversation(*cleanup_.conversation_id);
    if (cleanup_.directory) {
      if (auto removed = remove_tree(*cleanup_.directory); !removed) {
        log::warn(kLogTarget, "[session-title] remove temp directory failed path={} error={}",
                  cleanup_.directory->string(), removed.error());
      }
    }
  }

  void forget_conversation(const std::string& id) {
    bool deleted = false;
    {
      auto slot = deps_.client_slot->lock();
      // A conversation of an agent that is gone is not the new agent's to delete.
      const bool own_client = *slot && *slot == origin_.lock();
      // Both calls run under the slot lock that covered the check, so the client cannot be swapped
      // in between. A listener that cannot be removed does not prevent the deletion.
      if (own_client) {
        if (auto removed = vestomar::remove_conversation_listener(**slot, id); !removed) {
          log::warn(kLogTarget, "[session-title] remove listener failed session={} error={}", id,
                    removed.error());
        }
        if (cleanup_.rollout_path) {
          auto result = vestomar::delete_conversation(**slot, id, *cleanup_.rollout_path);
          if (result) {
            deleted = true;
          } else {
            log::warn(kLogTarget,
                      "[session-title] delete temp conversation failed session={} rollout={} error={}",
                      id, *cleanup_.rollout_path, result.error());
          }
        }
      } else if (cleanup_.rollout_path) {
        log::warn(kLogTarget,
                  "[session-title] delete temp conversation skipped without client session={} rollout={}",
                  id, *cleanup_.rollout_path);
      }
    }
    // The slot lock ended with the block above, so the two locks are not held together. When a
    // rollout exists and its deletion failed or was skipped, the id stays in the set, and the
    // leftover conversation goes on being treated as a background one.
    if (deleted || !cleanup_.rollout_path) deps_.background_conversations->lock()->erase(id);
  }

  const TitleJobDeps& deps_;
  const vestomar::TitleJob& job_;
  // Weak, so the job does not keep a replaced client alive; it serves only for comparison with the
  // client in the slot.
  std::weak_ptr<VestomarClient> origin_;
  runtime::BroadcastReceiver<VestomarEvent> events_;
  std::string conversation_;
  TitleJobCleanup cleanup_;
};

}  // namespace

void run_title_job(const TitleJobDeps& deps, const vestomar::TitleJob& job) {
  TitleJobRun(deps, job).run();
}

std::string build_title_user_text(const std::vector<std::string>& prompt_texts) {
  std::string text(kTitleUserTemplate);
  // The template ends in a newline, so the first prompt needs none before it. The prompts " fix
  // login " and "add tests" become "1. fix login" and "2. add tests" on two lines.
  for (std::size_t i = 0; i < prompt_texts.size() && i < kTitlePromptLimit; ++i) {
    if (i > 0) text += '\n';
    text += fmt::format("{}. {}", i + 1, trim_unicode(prompt_texts[i]));
  }
  return text;
}

OrderedJson title_generation_event(const vestomar::TitleJob& job) {
  OrderedJson payload = OrderedJson::object();
  payload["generationSeq"] = job.key.second;
  payload["promptTextCount"] = job.prompt_text_count;
  payload["sessionId"] = job.key.first;
  return payload;
}

}  // namespace dravnel::session_titles
