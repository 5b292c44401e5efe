#pragma once
// Captures the process's log lines (Debug and up unless told otherwise) for the life of the
// object, then gives standard error its lines back.
#include <memory>

#include "utils/log.h"
#include "utils/log_memory.h"

namespace dravnel::testing {

class LogCapture {
 public:
  explicit LogCapture(log::Level max_level = log::Level::Debug)
      : sink_(std::make_shared<log::MemorySink>()) {
    log::set_sink(sink_, max_level);
  }
  ~LogCapture() { log::set_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  log::MemorySink& sink() const { return *sink_; }
  log::MemorySink& operator*() const { return *sink_; }
  log::MemorySink* operator->() const { return sink_.get(); }

 private:
  std::shared_ptr<log::MemorySink> sink_;
};

}  // namespace dravnel::testing
