#pragma once
// A growable pool of worker threads. A task never waits for a free worker: when every worker is
// busy a new one is started, because a command may hold the agent's client slot while it waits on
// the agent and a fixed pool could starve. Idle workers above `min_threads` end after
// `idle_timeout`.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace dravnel::runtime {

struct ThreadPoolSettings {
  std::size_t min_threads = 2;
  std::chrono::milliseconds idle_timeout{30'000};
};

class ThreadPool {
 public:
  explicit ThreadPool(ThreadPoolSettings settings = {});
  // Runs every task already submitted, then joins all workers.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Starts `task` on a worker. Exceptions escaping a task are caught and logged.
  void spawn(std::function<void()> task);
  std::size_t thread_count() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The process-wide pool for spawned commands and background tasks, and the pool for blocking
// work (scans, unpacking, icon loading). Created on first use.
ThreadPool& task_pool();
ThreadPool& blocking_pool();

}  // namespace dravnel::runtime
