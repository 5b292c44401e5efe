/*
 * Turns a window close into a hide, and runs the agent's shutdown on a helper thread so that a
 * time limit, not the agent, decides how long the exit waits.
 */
#include "app/shell/run_events.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "utils/log.h"

namespace dravnel::app::shell {
namespace {
constexpr std::string_view kLogTarget = "dravnel::app::shell";
}

bool handle_close_request(platform::WindowHost& window) {
  window.hide();
  return true;
}

bool shutdown_agent_bounded(const std::function<void()>& shutdown, const std::function<void()>& kill,
                            std::chrono::milliseconds wait) {
  if (!shutdown) {
    if (kill) kill();
    return true;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
  };
  // Shared, because the thread may still use it after this function has given up and returned.
  auto done = std::make_shared<Done>();
  // Detached: a shutdown stuck on the client slot must not be joined; the process ends anyway.
  std::thread([done, shutdown] {
    shutdown();
    std::lock_guard lock(done->mutex);
    done->finished = true;
    done->cv.notify_all();
  }).detach();
  std::unique_lock lock(done->mutex);
  // The flag also covers a shutdown that ended before the wait began.
  if (done->cv.wait_for(lock, wait, [&] { return done->finished; })) return true;
  lock.unlock();
  log::warn(kLogTarget, "[exit] agent shutdown did not finish within {} ms; killing the agent",
            wait.count());
  if (kill) kill();
  return false;
}

}  // namespace dravnel::app::shell
