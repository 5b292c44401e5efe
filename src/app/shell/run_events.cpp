#include "app/shell/run_events.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "utils/log.h"

namespace dravnel::app::shell {
namespace {
constexpr std::string_view kLogTarget = "dravnel::app::shell";
}

WindowGeometry initial_geometry(const Result<bool>& has_stored_token) {
  if (!has_stored_token) {
    log::warn(kLogTarget, "[setup] failed to inspect stored auth token: {}", has_stored_token.error());
    return kSignInGeometry;
  }
  return *has_stored_token ? kSignedInGeometry : kSignInGeometry;
}

std::string geometry_log_line(bool has_stored_token, const WindowGeometry& g) {
  return fmt::format(
      "[setup] initial window geometry has_stored_token={} size={}x{} min_size={}x{} resizable={}",
      has_stored_token, g.width, g.height, g.min_width, g.min_height, g.resizable);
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
  auto done = std::make_shared<Done>();
  // Detached: a shutdown stuck on the client slot must not be joined; the process ends anyway.
  std::thread([done, shutdown] {
    shutdown();
    std::lock_guard lock(done->mutex);
    done->finished = true;
    done->cv.notify_all();
  }).detach();
  std::unique_lock lock(done->mutex);
  if (done->cv.wait_for(lock, wait, [&] { return done->finished; })) return true;
  lock.unlock();
  log::warn(kLogTarget, "[exit] agent shutdown did not finish within {} ms; killing the agent",
            wait.count());
  if (kill) kill();
  return false;
}

}  // namespace dravnel::app::shell
