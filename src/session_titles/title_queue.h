#pragma once
// The title generation queue: requests wait in the title job queue of the agent state, and
// short-lived workers start them, at most two at a time, each job as a task of its own. Per
// conversation only the newest request matters: a newer request replaces an older waiting one,
// and a request older than one already waiting or running is dropped.
//
// Events, in this order for one request: "session-title-generation-queued" when it is filed (or an
// identical one still waits), "session-title-generation-started" when a worker starts it (or it
// is asked for again while it runs), then the job's "session-title-updated" or
// "session-title-generation-failed". The queued event is emitted under the queue lock, so no
// worker can announce the start of a job before its filing has been announced.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_sink.h"
#include "vestomar/state.h"

namespace dravnel::session_titles {

inline constexpr std::size_t kMaxRunningTitleJobs = 2;
inline constexpr std::string_view kTitleGenerationQueued = "session-title-generation-queued";
inline constexpr std::string_view kTitleGenerationStarted = "session-title-generation-started";

// The last five prompts that are not blank, trimmed, oldest first.
std::vector<std::string> select_title_prompts(const std::vector<std::string>& prompt_texts);

enum class FilingOutcome { AlreadyRunning, AlreadyWaiting, Superseded, Filed };

// The filing decision for `job`, tested in this order: its (session, seq) runs; it waits; a job of
// the session with a larger seq runs or waits; otherwise the session's waiting jobs are dropped
// and `job` is appended.
FilingOutcome file_title_job(vestomar::TitleJobQueue& queue, vestomar::TitleJob job);

class TitleGenerator : public std::enable_shared_from_this<TitleGenerator> {
 public:
  // Runs one started job to its end; called on a task of its own.
  using JobRunner = std::function<void(const vestomar::TitleJob&)>;
  // Starts a task (the process task pool unless a test runs its own).
  using Spawner = std::function<void(std::function<void()>)>;

  static std::shared_ptr<TitleGenerator> create(std::shared_ptr<platform::EventSink> events,
                                                vestomar::SharedGuarded<vestomar::TitleJobQueue> queue,
                                                JobRunner run_job, Spawner spawn = {});

  // vestomar_generate_session_title: files the request and starts a worker. All-blank prompts
  // are dropped silently. Never fails.
  void request(std::string session_id, const std::vector<std::string>& prompt_texts,
               std::uint64_t prompt_text_count, std::uint64_t generation_seq);

  // Starts one worker: it starts waiting jobs from the front while fewer than two run.
  void spawn_worker();

 private:
  TitleGenerator() = default;
  void work();
  void run(const vestomar::TitleJob& job);
  void emit(std::string_view event, const vestomar::TitleJob& job) const;

  std::shared_ptr<platform::EventSink> events_;
  vestomar::SharedGuarded<vestomar::TitleJobQueue> queue_;
  JobRunner run_job_;
  Spawner spawn_;
};

}  // namespace dravnel::session_titles
