#pragma once
// The one ordered road of back-end events to the page. Any thread emits; the payload is turned
// into JSON text right there, so the main thread only joins texts. The first event that finds the
// queue empty calls the waker, which schedules one drain on the main thread; the drain takes the
// whole batch in arrival order.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event_sink.h"

namespace dravnel::app::shell {

struct QueuedEvent {
  std::string event;
  std::string payload_json;
};

class EventQueue final : public platform::EventSink {
 public:
  void emit(std::string_view event, const OrderedJson& payload) override;

  // Called (from the emitting thread, without the queue's lock) when an event arrives in an empty
  // queue. Set once by the shell before the first page load.
  void set_waker(std::function<void()> waker);

  // Takes every queued event, oldest first.
  std::vector<QueuedEvent> take_all();

 private:
  std::mutex mutex_;
  std::vector<QueuedEvent> queue_;
  std::function<void()> waker_;
};

// The script that hands a batch to the page: the page's bridge object dispatches it in order; a
// page without that object ignores it.
std::string emit_script(const std::vector<QueuedEvent>& batch);

}  // namespace dravnel::app::shell
