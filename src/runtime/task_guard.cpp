/*
 * Calls the task on the caller's own thread and turns an escaping exception into one error log
 * line, so a worker loop can go on.
 */
#include "runtime/task_guard.h"

#include <exception>

#include "utils/log.h"

namespace dravnel::runtime {

void run_guarded(std::string_view log_target, std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::error(log_target, "task ended with an exception: {}", e.what());
  } catch (...) {
    log::error(log_target, "task ended with an exception of unknown type");
  }
}

}  // namespace dravnel::runtime
