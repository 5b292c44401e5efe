#include "runtime/thread_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/task_guard.h"
#include "utils/log.h"

namespace dravnel::runtime {
namespace {
constexpr std::string_view kLogTarget = "dravnel::runtime::thread_pool";
}  // namespace

// Workers are joinable threads. A worker that retires for idleness cannot join itself, so it
// moves its own std::thread into `retired`, where the next spawn() or the destructor joins it.
struct ThreadPool::Shared {
  explicit Shared(ThreadPoolSettings s) : settings(s) {}

  ThreadPoolSettings settings;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  std::unordered_map<std::thread::id, std::thread> workers;
  std::vector<std::thread> retired;
  std::size_t idle = 0;  // workers waiting for a task
  bool stopping = false;

  void start_worker(std::unique_lock<std::mutex>& held, const std::shared_ptr<Shared>& self);
  void work();
};

void ThreadPool::Shared::start_worker(std::unique_lock<std::mutex>&,
                                      const std::shared_ptr<Shared>& self) {
  // The new thread blocks on `mutex` (held by the caller) before it can look itself up, so its
  // entry is always in `workers` by the time it needs it.
  try {
    std::thread thread([self] { self->work(); });
    auto id = thread.get_id();
    workers.emplace(id, std::move(thread));
  } catch (const std::system_error& e) {
    // The task stays queued; the next worker that becomes free takes it.
    log::error(kLogTarget, "could not start a worker thread: {}", e.what());
  }
}

void ThreadPool::Shared::work() {
  std::unique_lock lock(mutex);
  for (;;) {
    if (!queue.empty()) {
      auto task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      run_guarded(kLogTarget, task);
      task = nullptr;  // captured state is released outside the lock, before the next wait
      lock.lock();
      continue;
    }
    if (stopping) break;
    ++idle;
    bool woke = cv.wait_for(lock, settings.idle_timeout,
                            [&] { return !queue.empty() || stopping; });
    --idle;
    if (!woke && workers.size() > settings.min_threads) break;
  }
  if (auto it = workers.find(std::this_thread::get_id()); it != workers.end()) {
    retired.push_back(std::move(it->second));
    workers.erase(it);
  }
}

ThreadPool::ThreadPool(ThreadPoolSettings settings)
    : shared_(std::make_shared<Shared>(settings)) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->cv.notify_all();
  // Tasks that run during the drain may spawn more tasks and so start more workers; join in
  // rounds until no thread is left.
  for (;;) {
    std::vector<std::thread> to_join;
    {
      std::lock_guard lock(shared_->mutex);
      to_join = std::move(shared_->retired);
      shared_->retired.clear();
      for (auto& [id, thread] : shared_->workers) to_join.push_back(std::move(thread));
      shared_->workers.clear();
    }
    if (to_join.empty()) break;
    for (auto& thread : to_join) {
      if (!thread.joinable()) continue;
      // A pool destroyed by one of its own tasks: that worker ends once the task returns.
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  }
}

void ThreadPool::spawn(std::function<void()> task) {
  std::vector<std::thread> to_join;
  {
    std::unique_lock lock(shared_->mutex);
    shared_->queue.push_back(std::move(task));
    // Each idle worker takes one queued task; a task that no idle worker will take gets a new
    // worker, so no task waits behind a busy one.
    if (shared_->queue.size() > shared_->idle) {
      shared_->start_worker(lock, shared_);
    } else {
      shared_->cv.notify_one();
    }
    to_join = std::move(shared_->retired);
    shared_->retired.clear();
  }
  for (auto& thread : to_join) thread.join();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->workers.size();
}

// Never destroyed: tasks may still be blocked on the agent when the process exits, and joining
// them from a static destructor would hang the exit.
ThreadPool& task_pool() {
  static ThreadPool* pool = new ThreadPool(ThreadPoolSettings{.min_threads = 4});
  return *pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool* pool = new ThreadPool(ThreadPoolSettings{.min_threads = 2});
  return *pool;
}

}  // namespace dravnel::runtime
