#pragma once
// One title job: the agent turns a conversation's recent prompts into a short title in a
// throw-away conversation of its own.
//
// Generation: subscribe to the client's events (before the conversation exists, so none is
// missed), make the job folder, open the conversation there, add it to the background set (its
// approvals are refused at once and its events never reach the page), listen to it, send one turn
// and read its events until "task_complete", at most `turn_limit` after the send was answered;
// clean the answer (clean_title) and store it unless the request is no longer current. A failure
// is logged and reported as "session-title-generation-failed" (the message stays in the log).
// Clean-up, always: end the listener, delete the conversation, take it out of the background set
// (when it was deleted or has no rollout) and remove the job folder.
//
// The job talks only to the agent it started with: when the client slot holds another client (the
// agent was restarted) it fails and leaves the new agent alone. The client slot's lock is held for
// each single agent call, never while events are awaited, and never together with another lock.
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_sink.h"
#include "runtime/clock.h"
#include "session_titles/state.h"
#include "utils/json.h"
#include "vestomar/client.h"
#include "vestomar/state.h"

namespace dravnel::session_titles {

inline constexpr std::string_view kTitleModel = "tarvinosh0.1";
inline constexpr std::string_view kTitleApprovalPolicy = "on-request";
inline constexpr std::string_view kTitleSandboxMode = "danger-full-access";
inline constexpr std::string_view kTitleReasoningSummary = "auto";

// The base instructions of a title conversation.
inline constexpr std::string_view kTitleInstructions =
    "===CRITICAL===\n"
    "You are only a Dravnel session title generator.\n"
    "\n"
    "===IMPORTANT===\n"
    "DO NOT USE Tools or Subagents.\n"
    "Do not browse, read files, run commands, ask questions, or explain.\n"
    "Output only the final title text.";

// The fixed head of the title turn's text; the numbered prompts follow it.
inline constexpr std::string_view kTitleUserTemplate =
    "===CRITICAL===\n"
    "你是 Dravnel 的会话标题生成器。你的唯一任务是根据用户最近的请求，为这个任务生成一个简洁标题。\n"
    "\n"
    "===IMPORTANT===\n"
    "DO NOT USE Tools or Subagents.\n"
    "不要调用任何工具，不要创建子代理，不要读取文件，不要执行命令，不要联网，不要提问。\n"
    "只根据下方“用户请求”生成标题。\n"
    "\n"
    "输出要求：\n"
    "- 只输出标题文本\n"
    "- 不要引号、句号、冒号、Markdown 或解释\n"
    "- 6 到 18 个中文字符优先\n"
    "- 标题应概括任务目标，而不是复述完整句子\n"
    "- 如果用户主要使用英文，可以输出英文短标题\n"
    "\n"
    "用户请求：\n";

inline constexpr std::string_view kSessionTitleUpdated = "session-title-updated";
inline constexpr std::string_view kTitleGenerationFailedEvent = "session-title-generation-failed";

using ::dravnel::vestomar::kVestomarNotStarted;
inline constexpr std::string_view kVestomarRestarted = "Vestomar was restarted during title generation";
inline constexpr std::string_view kTitleTimedOut = "Title generation timed out";
inline constexpr std::string_view kTitleStreamClosed = "Title generation event stream closed: {}";
inline constexpr std::string_view kChannelClosed = "channel closed";
inline constexpr std::string_view kChannelLagged = "channel lagged by {}";
inline constexpr std::string_view kTitleEmptyAnswer = "Title generation returned an empty title";

inline constexpr std::size_t kTitlePromptLimit = 5;

struct TitleJobSettings {
  // From the moment sendUserTurn was answered until "task_complete".
  std::chrono::milliseconds turn_limit{60'000};
  // The wall clock of the job folder's name and of the stored title's time.
  std::shared_ptr<runtime::Clock> clock = runtime::default_clock();
};

struct TitleJobDeps {
  std::shared_ptr<platform::EventSink> events;  // may be null: nothing is emitted
  vestomar::SharedGuarded<std::shared_ptr<vestomar::VestomarClient>> client_slot;
  vestomar::SharedGuarded<std::set<std::string>> background_conversations;
  std::shared_ptr<SessionTitleState> titles;
  TitleJobSettings settings;
};

// Runs the job to its end; its outcome is told by events and log lines.
void run_title_job(const TitleJobDeps& deps, const vestomar::TitleJob& job);

// The template followed by the first five prompts, trimmed and numbered "1. ", one per line.
std::string build_title_user_text(const std::vector<std::string>& prompt_texts);

// {generationSeq, promptTextCount, sessionId}: the payload of the queued, started and failed
// events.
OrderedJson title_generation_event(const vestomar::TitleJob& job);

}  // namespace dravnel::session_titles
