/*
 * Files title jobs in a shared queue and runs a limited number of them at a time. request() files
 * a job and spawns a worker; work() moves waiting jobs to the running set and spawns a task for
 * each; run() executes one, frees its place and spawns a worker again. The queue's lock guards
 * both the waiting list and the running set and is not held while a job runs.
 */
#include "session_titles/title_queue.h"

#include <algorithm>

#include "runtime/thread_pool.h"
#include "session_titles/title_job.h"
#include "utils/log.h"
#include "utils/text.h"

namespace dravnel::session_titles {
namespace {

constexpr std::string_view kLogTarget = "dravnel::commands::vestomar";

using vestomar::TitleJob;
using vestomar::TitleJobQueue;

bool same_session_newer(const vestomar::TitleJobKey& other, const vestomar::TitleJobKey& key) {
  return other.first == key.first && other.second > key.second;
}

}  // namespace

std::vector<std::string> select_title_prompts(const std::vector<std::string>& prompt_texts) {
  std::vector<std::string> kept;
  // Walks from the newest prompt back, then restores the order: of seven prompts with the sixth
  // blank, the second to fifth and the seventh are kept, oldest first.
  for (auto it = prompt_texts.rbegin(); it != prompt_texts.rend() && kept.size() < kTitlePromptLimit;
       ++it) {
    const std::string_view trimmed = trim_unicode(*it);
    if (!trimmed.empty()) kept.emplace_back(trimmed);
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

FilingOutcome file_title_job(TitleJobQueue& queue, TitleJob job) {
  // `key` refers into `job`, so it may be used only until the move at the end.
  const auto& key = job.key;
  if (queue.running.contains(key)) return FilingOutcome::AlreadyRunning;
  const auto waiting_same = [&](const TitleJob& other) { return other.key == key; };
  if (std::ranges::any_of(queue.waiting, waiting_same)) return FilingOutcome::AlreadyWaiting;
  const bool newer_running = std::ranges::any_of(
      queue.running, [&](const auto& other) { return same_session_newer(other, key); });
  const bool newer_waiting = std::ranges::any_of(
      queue.waiting, [&](const TitleJob& other) { return same_session_newer(other.key, key); });
  if (newer_running || newer_waiting) return FilingOutcome::Superseded;
  // Equal and newer jobs were ruled out above, so just older ones go: with 3 waiting, request 4
  // replaces it and joins the back. An older job already running is left to finish.
  std::erase_if(queue.waiting, [&](const TitleJob& other) { return other.key.first == key.first; });
  queue.waiting.push_back(std::move(job));
  return FilingOutcome::Filed;
}

std::shared_ptr<TitleGenerator> TitleGenerator::create(std::shared_ptr<platform::EventSink> events,
                                                       vestomar::SharedGuarded<TitleJobQueue> queue,
                                                       JobRunner run_job, Spawner spawn) {
  std::shared_ptr<TitleGenerator> generator(new TitleGenerator());
  generator->events_ = std::move(events);
  generator->queue_ = std::move(queue);
  generator->run_job_ = std::move(run_job);
  generator->spawn_ = spawn ? std::move(spawn) : [](std::function<void()> task) {
    runtime::task_pool().spawn(std::move(task));
  };
  return generator;
}

void TitleGenerator::emit(std::string_view event, const TitleJob& job) const {
  if (events_) events_->emit(event, title_generation_event(job));
}

void TitleGenerator::request(std::string session_id, const std::vector<std::string>& prompt_texts,
                             std::uint64_t prompt_text_count, std::uint64_t generation_seq) {
  TitleJob job{{std::move(session_id), generation_seq}, select_title_prompts(prompt_texts),
               prompt_text_count};
  if (job.prompt_texts.empty()) return;
  {
    auto queue = queue_->lock();
    // The job is filed as a copy and stays usable below. Emitting under the lock puts a new job's
    // queued event before its started event, since a worker needs the same lock to take the job.
    switch (file_title_job(*queue, job)) {
      case FilingOutcome::Superseded:
        log::debug(kLogTarget,
                   "[session-title] generation skipped because a newer job exists session={} seq={}",
                   job.key.first, job.key.second);
        return;
      case FilingOutcome::AlreadyRunning:
        emit(kTitleGenerationStarted, job);
        break;
      case FilingOutcome::AlreadyWaiting:
      case FilingOutcome::Filed:
        emit(kTitleGenerationQueued, job);
        break;
    }
  }
  spawn_worker();
}

void TitleGenerator::spawn_worker() {
  spawn_([self = shared_from_this()] { self->work(); });
}

void TitleGenerator::work() {
  while (true) {
    TitleJob job;
    {
      auto queue = queue_->lock();
      // Checked and claimed under one lock, so two workers cannot exceed the limit or take the
      // same job. A surplus worker just returns.
      if (queue->running.size() >= kMaxRunningTitleJobs || queue->waiting.empty()) return;
      job = std::move(queue->waiting.front());
      queue->waiting.pop_front();
      queue->running.insert(job.key);
    }
    emit(kTitleGenerationStarted, job);
    spawn_([self = shared_from_this(), job = std::move(job)] { self->run(job); });
  }
}

void TitleGenerator::run(const TitleJob& job) {
  run_job_(job);
  // The place is freed before the worker is spawned; otherwise that worker could find the running
  // set full and return, leaving jobs waiting.
  queue_->lock()->running.erase(job.key);
  spawn_worker();
}

}  // namespace dravnel::session_titles
