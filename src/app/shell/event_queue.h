#pragma once
// The one ordered road of back-end events to the page. Any thread emits; the payload is turned
// into JSON text right there, so the main thread only joins texts. The first event that finds the
// queue empty calls the waker, which schedules one drain on the main thread; the drain takes the
// whole batch in arrival order.
#include <cstddef>
#include <deque>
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

struct EventBatch {
  std::vector<QueuedEvent> events;  // oldest first
  std::size_t dropped = 0;          // events that gave way to newer ones since the last take
};

class EventQueue final : public platform::EventSink {
 public:
  // Events wait here while the page is not ready (loading, or not yet connected); past `limit`
  // the oldest give way and are counted. While the page takes events, none give way: the queue
  // then only holds what arrived during the page's last batch.
  static constexpr std::size_t kDefaultLimit = 10000;
  explicit EventQueue(std::size_t limit = kDefaultLimit) : limit_(limit) {}

  void emit(std::string_view event, const OrderedJson& payload) override;
  void emit_text(std::string_view event, std::string payload_json) override;

  // Called (from the emitting thread, without the queue's lock) when an event arrives in an empty
  // queue. Set once by the shell before the first page load.
  void set_waker(std::function<void()> waker);

  // Whether the page takes events (set by the shell as the page connects and goes).
  void set_page_ready(bool ready);

  // Takes every queued event, oldest first, with the number dropped since the last take.
  EventBatch take_all();

 private:
  std::mutex mutex_;
  std::size_t limit_;
  std::deque<QueuedEvent> queue_;
  std::size_t dropped_ = 0;
  bool page_ready_ = false;
  std::function<void()> waker_;
};

// The script, run in the bridge's script world, that hands a batch to the page over its port; the
// page's bridge dispatches it in order.
std::string emit_script(const std::vector<QueuedEvent>& batch);

}  // namespace dravnel::app::shell
