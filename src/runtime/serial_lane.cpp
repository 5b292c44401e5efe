#include "runtime/serial_lane.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "runtime/task_guard.h"

namespace dravnel::runtime {
namespace {
constexpr std::string_view kLogTarget = "dravnel::runtime::serial_lane";

// The lane whose thread this is, if any; set by the lane thread itself so that on_lane() never
// races with the construction of the std::thread object.
thread_local const void* current_lane = nullptr;
}  // namespace

struct SerialLane::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  bool ended = false;  // the thread left its loop
  std::thread thread;

  void work() {
    current_lane = this;
    std::unique_lock lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return !queue.empty() || stopping; });
      if (queue.empty()) {  // stopping, and everything submitted has run
        ended = true;
        cv.notify_all();
        break;
      }
      auto task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      run_guarded(kLogTarget, task);
      task = nullptr;
      lock.lock();
    }
  }
};

SerialLane::SerialLane() : shared_(std::make_shared<Shared>()) {
  shared_->thread = std::thread([shared = shared_] { shared->work(); });
}

SerialLane::~SerialLane() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->cv.notify_all();
  if (!shared_->thread.joinable()) return;  // closed already
  if (shared_->thread.get_id() == std::this_thread::get_id()) {
    // Destroyed by one of its own tasks: the thread ends after that task and cannot join itself.
    shared_->thread.detach();
  } else {
    shared_->thread.join();
  }
}

bool SerialLane::close_within(std::chrono::milliseconds wait) {
  if (!shared_->thread.joinable()) return true;
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->cv.notify_all();
  const bool ended = shared_->cv.wait_for(lock, wait, [&] { return shared_->ended; });
  lock.unlock();
  if (ended) {
    shared_->thread.join();
  } else {
    // The thread holds its own reference to the shared state and ends after its task.
    shared_->thread.detach();
  }
  return ended;
}

void SerialLane::post(std::function<void()> task) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->queue.push_back(std::move(task));
  }
  shared_->cv.notify_one();
}

bool SerialLane::on_lane() const { return current_lane == shared_.get(); }

}  // namespace dravnel::runtime
