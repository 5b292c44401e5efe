/*
 * Appends log lines to a vector under one mutex, which the readers take too, so writes and checks
 * may come from different threads.
 */
#include "utils/log_memory.h"

namespace dravnel::log {

void MemorySink::write(std::chrono::system_clock::time_point, Level level,
                       std::string_view target, std::string_view message) {
  std::lock_guard lock(mutex_);
  lines_.push_back({level, std::string(target), std::string(message)});
}

std::vector<CapturedLine> MemorySink::lines() const {
  std::lock_guard lock(mutex_);
  // The copy is made before the lock is released, so later writes cannot change it.
  return lines_;
}

bool MemorySink::contains(std::string_view needle) const {
  std::lock_guard lock(mutex_);
  for (const auto& line : lines_) {
    if (line.message.find(needle) != std::string::npos) return true;
  }
  return false;
}

void MemorySink::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace dravnel::log
