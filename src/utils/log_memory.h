#pragma once
// A sink that keeps every line in memory, for tests that assert what was (or was not) logged.
#include <mutex>
#include <string>
#include <vector>

#include "utils/log.h"

namespace dravnel::log {

struct CapturedLine {
  Level level;
  std::string target;
  std::string message;
};

class MemorySink : public Sink {
 public:
  void write(std::chrono::system_clock::time_point when, Level level, std::string_view target,
             std::string_view message) override;
  std::vector<CapturedLine> lines() const;
  // True when some line's message contains `needle`.
  bool contains(std::string_view needle) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedLine> lines_;
};

}  // namespace dravnel::log
