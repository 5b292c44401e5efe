// The title generation queue with a stand-in job runner: the test decides when each started job
// ends, and a recording sink keeps the events in the order they were emitted.
#include "session_titles/title_queue.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/memory/recording_event_sink.h"

namespace dravnel::session_titles {
namespace {

using namespace std::chrono_literals;
using vestomar::TitleJob;
using vestomar::TitleJobKey;

// Jobs that run until the test finishes them.
class JobGate {
 public:
  // Stands in for the real runner and blocks the calling task until the job's key is finished. The
  // job is recorded before the wait, so a test can see it in started() while it is still held.
  void run(const TitleJob& job) {
    std::unique_lock lock(mutex_);
    started_.push_back(job);
    // The counter is raised before the comparison, so the job counts itself: with one job inside,
    // a second makes both running_ and max_running_ 2.
    max_running_ = std::max(max_running_, ++running_);
    changed_.notify_all();
    // Waiting releases the mutex, which lets finish() and started() in while jobs are held. The
    // predicate looks for the key and not for a signal, so a finish() that came before run() is
    // not lost.
    changed_.wait(lock, [&] { return finished_.contains(job.key); });
    --running_;
  }
  void finish(const TitleJobKey& key) {
    std::lock_guard lock(mutex_);
    finished_.insert(key);
    // All held jobs share one condition variable but wait for different keys; waking just one
    // could wake the wrong job and leave the finished one asleep.
    changed_.notify_all();
  }
  std::vector<TitleJob> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  // The jobs once `count` have started (a job starts just after its started event).
  std::vector<TitleJob> started(std::size_t count) {
    std::unique_lock lock(mutex_);
    // After five seconds the list is returned as it stands, so a job that never starts shows up as
    // a failed check and not as a hanging test.
    changed_.wait_for(lock, 5s, [&] { return started_.size() >= count; });
    return started_;
  }
  int max_running() {
    std::lock_guard lock(mutex_);
    return max_running_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TitleJob> started_;
  // Keys are never taken out, so finishing one twice changes nothing and a later job with the same
  // key returns at once.
  std::set<TitleJobKey> finished_;
  int running_ = 0;
  int max_running_ = 0;
};

// Wires the generator to a recording sink, the guarded queue and the gate. The generator is
// declared last because its initialiser uses the other three. The runner holds its own shared
// pointer to the gate, so the gate outlives any job still inside it.
struct Queue {
  std::shared_ptr<platform::RecordingEventSink> sink = std::make_shared<platform::RecordingEventSink>();
  vestomar::SharedGuarded<vestomar::TitleJobQueue> queue =
      std::make_shared<runtime::Guarded<vestomar::TitleJobQueue>>();
  std::shared_ptr<JobGate> gate = std::make_shared<JobGate>();
  std::shared_ptr<TitleGenerator> generator =
      TitleGenerator::create(sink, queue, [gate = gate](const TitleJob& job) { gate->run(job); });

  // "queued a#3" for each event, in order.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : sink->events()) {
      // Keeps the part after the last dash, so an event name ending in "-queued" gives "queued".
      // Without a dash, npos + 1 wraps to 0 and the whole name is kept.
      const std::string kind = e.event.substr(e.event.rfind('-') + 1);
      out.push_back(kind + " " + e.payload["sessionId"].get<std::string>() + "#" +
                    std::to_string(e.payload["generationSeq"].get<std::uint64_t>()));
    }
    return out;
  }
  ~Queue() {
    // Every job still held ends, so no task outlives the test.
    for (const auto& job : gate->started()) gate->finish(job.key);
    // Waits at most about a second, 200 rounds of 5 ms, so that a stuck job cannot hang the
    // teardown.
    for (int i = 0; i < 200 && !idle(); ++i) std::this_thread::sleep_for(5ms);
  }
  // Both collections are read under a single lock, so the answer describes one moment of the
  // queue.
  bool idle() {
    auto q = queue->lock();
    return q->running.empty() && q->waiting.empty();
  }
};

std::vector<std::string> prompts(std::initializer_list<const char*> texts) { return {texts.begin(), texts.end()}; }

TEST(TitleQueue, SelectsTheLastFiveNonBlankPromptsOldestFirst) {
  // Blanks are dropped before the last five are taken: seven texts remain, so "1" and "2" go. The
  // survivors come out trimmed, as " 3 " and "\t7" show.
  EXPECT_EQ(select_title_prompts(prompts({"1", "2", " 3 ", "4", "5", "6", "\t7", " "})),
            prompts({"3", "4", "5", "6", "7"}));
  // U+3000, the ideographic space, counts as blank just like an ASCII space.
  EXPECT_TRUE(select_title_prompts(prompts({" ", "\u3000", ""})).empty());
}

TEST(TitleQueue, RequestsAndEndsGiveTheirEventsInOrder) {
  // One scenario per row: requests (session, seq) and job ends, each followed by the events it
  // causes; at the end, the jobs the runner started.
  struct Step {
    enum Kind { Request, Finish } kind;
    std::string session;
    std::uint64_t seq;
    std::vector<std::string> events;
  };
  // Rows list only the events each step adds. At most two jobs run at once, so rows about waiting
  // requests first fill both places with "a" and "b".
  const struct {
    const char* behaviour;
    std::vector<Step> steps;
    std::vector<std::string> jobs;  // "a#1", each job the runner ran
  } cases[] = {
      {"a request is queued, then started",
       {{Step::Request, "a", 1, {"queued a#1", "started a#1"}}},
       {"a#1"}},
      {"the same request while it runs is announced as started and runs once",
       {{Step::Request, "a", 1, {"queued a#1", "started a#1"}}, {Step::Request, "a", 1, {"started a#1"}}},
       {"a#1"}},
      {"three conversations: two start at once, the third when one ends",
       {{Step::Request, "a", 1, {"queued a#1", "started a#1"}},
        {Step::Request, "b", 1, {"queued b#1", "started b#1"}},
        {Step::Request, "c", 1, {"queued c#1"}},
        {Step::Finish, "b", 1, {"started c#1"}}},
       {"a#1", "b#1", "c#1"}},
      {"while two run, the same waiting request is queued twice and kept once",
       {{Step::Request, "a", 1, {"queued a#1", "started a#1"}},
        {Step::Request, "b", 1, {"queued b#1", "started b#1"}},
        {Step::Request, "c", 1, {"queued c#1"}},
        {Step::Request, "c", 1, {"queued c#1"}},
        {Step::Finish, "a", 1, {"started c#1"}},
        {Step::Finish, "b", 1, {}}},
       {"a#1", "b#1", "c#1"}},
      {"a newer waiting request replaces an older one",
       {{Step::Request, "a", 1, {"queued a#1", "started a#1"}},
        {Step::Request, "b", 1, {"queued b#1", "started b#1"}},
        {Step::Request, "c", 3, {"queued c#3"}},
        {Step::Request, "c", 5, {"queued c#5"}},
        {Step::Finish, "a", 1, {"started c#5"}},
        {Step::Finish, "b", 1, {}}},
       {"a#1", "b#1", "c#5"}},
      {"an older request than a waiting one is dropped silently",
       {{Step::Request, "a", 1, {"queued a#1", "started a#1"}},
        {Step::Request, "b", 1, {"queued b#1", "started b#1"}},
        {Step::Request, "c", 5, {"queued c#5"}},
        {Step::Request, "c", 4, {}},
        {Step::Finish, "a", 1, {"started c#5"}}},
       {"a#1", "b#1", "c#5"}},
      {"an older request than a running one is dropped silently",
       {{Step::Request, "a", 5, {"queued a#5", "started a#5"}}, {Step::Request, "a", 4, {}}},
       {"a#5"}},
      {"a newer request runs beside the older running one",
       {{Step::Request, "a", 4, {"queued a#4", "started a#4"}},
        {Step::Request, "a", 5, {"queued a#5", "started a#5"}}},
       {"a#4", "a#5"}},
      {"a request older than a finished one is filed again",
       {{Step::Request, "a", 2, {"queued a#2", "started a#2"}},
        {Step::Finish, "a", 2, {}},
        {Step::Request, "a", 1, {"queued a#1", "started a#1"}}},
       {"a#2", "a#1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    Queue q;
    std::size_t seen = 0;
    for (const auto& step : c.steps) {
      if (step.kind == Step::Request) {
        // The prompt and its count are the same for each request, since the rows differ only in
        // session and sequence number.
        q.generator->request(step.session, prompts({"p"}), 1, step.seq);
      } else {
        q.gate->finish({step.session, step.seq});
      }
      // This waits for at least the expected total; the exact size check below catches a surplus
      // event that has already arrived.
      ASSERT_TRUE(q.sink->wait_for_count(seen + step.events.size(), 5s));
      if (step.events.empty()) std::this_thread::sleep_for(30ms);  // nothing more may come
      const auto events = q.events();
      // This must stop the test on a mismatch, because the next line builds an iterator at the
      // offset "seen" and later steps count from it.
      ASSERT_EQ(events.size(), seen + step.events.size());
      // Compares only the new tail. In the row with three conversations, four events precede the
      // request for "c", so its check starts at index 4.
      EXPECT_EQ(std::vector<std::string>(events.begin() + seen, events.end()), step.events);
      seen = events.size();
    }
    // Started jobs enter the runner on tasks of their own, in any order; the events above give
    // the order in which they were started.
    std::multiset<std::string> jobs;
    // A multiset ignores the order but keeps duplicates, so a job that ran twice would not pass as
    // one.
    for (const auto& job : q.gate->started(c.jobs.size())) {
      jobs.insert(job.key.first + "#" + std::to_string(job.key.second));
    }
    EXPECT_EQ(jobs, std::multiset<std::string>(c.jobs.begin(), c.jobs.end()));
  }
}

TEST(TitleQueue, BlankPromptsFileNothing) {
  Queue q;
  q.generator->request("a", prompts({" ", "\n"}), 2, 1);
  // Absence cannot be waited for, so a short pause gives an unwanted event time to appear.
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(q.sink->events().empty());
  EXPECT_TRUE(q.idle());
}

TEST(TitleQueue, TheJobGetsTheSelectedPromptsAndCounters) {
  Queue q;
  // Eight texts of which the last is blank: the job gets the last five of the seven others, while
  // the count of 8 is passed through and not recomputed.
  q.generator->request("a", prompts({"1", "2", "3", "4", "5", "6", "7", ""}), 8, 2);
  // Two events are due, queued and then started; the payload checked below belongs to the first.
  ASSERT_TRUE(q.sink->wait_for_count(2, 5s));
  const auto job = q.gate->started(1).at(0);
  EXPECT_EQ(job.prompt_texts, prompts({"3", "4", "5", "6", "7"}));
  EXPECT_EQ(job.prompt_text_count, 8u);
  EXPECT_EQ(dump_compact(q.sink->events().at(0).payload), R"({"generationSeq":2,"promptTextCount":8,"sessionId":"a"})");
}

TEST(TitleQueue, NeverMoreThanTwoRunUnderConcurrentRequests) {
  Queue q;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 6;
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      // Thread t files numbers t * 6 to t * 6 + 5, which gives 48 distinct sessions from s0 to
      // s47. A shared session would let requests replace or drop each other and spoil the count.
      for (int i = 0; i < kPerThread; ++i) q.generator->request("s" + std::to_string(t * kPerThread + i), prompts({"p"}), 1, 1);
    });
  }
  for (auto& caller : callers) caller.join();
  std::size_t finished = 0;
  // Each round releases the jobs seen so far, which frees places for waiting ones. The round limit
  // turns a stalled queue into a failed count.
  for (int round = 0; finished < kThreads * kPerThread && round < 2000; ++round) {
    for (const auto& job : q.gate->started()) q.gate->finish(job.key);
    // This counts jobs that have started, so the last ones may still be held when the loop ends;
    // the destructor of Queue releases them.
    finished = q.gate->started().size();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(finished, static_cast<std::size_t>(kThreads * kPerThread)) << "every job started exactly once";
  EXPECT_LE(q.gate->max_running(), 2);
  std::set<TitleJobKey> distinct;
  for (const auto& job : q.gate->started()) distinct.insert(job.key);
  // 48 starts with 48 different keys mean that none ran twice and none was lost.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace dravnel::session_titles
