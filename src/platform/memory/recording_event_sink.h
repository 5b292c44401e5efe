#pragma once
// An EventSink that records every event, for tests.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_sink.h"

namespace dravnel::platform {

struct RecordedEvent {
  std::string event;
  OrderedJson payload;
};

class RecordingEventSink : public EventSink {
 public:
  void emit(std::string_view event, const OrderedJson& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    cv_.notify_all();
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until at least `count` events were recorded; false on time-out.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

}  // namespace dravnel::platform
