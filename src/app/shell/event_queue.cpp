/*
 * Collects events as JSON text under one mutex, hands them out in batches and writes the script
 * that delivers a batch. emit and emit_text add at the back, take_all empties the queue and resets
 * the drop count, and emit_script joins the texts in the same order.
 */
#include "app/shell/event_queue.h"

namespace dravnel::app::shell {

void EventQueue::emit(std::string_view event, const OrderedJson& payload) {
  emit_text(event, dump_compact(payload));
}

void EventQueue::emit_text(std::string_view event, std::string payload_json) {
  QueuedEvent item{std::string(event), std::move(payload_json)};
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    const bool was_empty = queue_.empty();
    queue_.push_back(std::move(item));
    // With a limit of 3 and the page not ready, a fourth event pushes out the first and dropped_
    // grows by 1.
    for (; !page_ready_ && queue_.size() > limit_; ++dropped_) queue_.pop_front();
    if (was_empty) wake = waker_;
  }
  // Called after the lock is released, so a waker may call back into the queue without a deadlock.
  if (wake) wake();
}

void EventQueue::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

void EventQueue::set_page_ready(bool ready) {
  std::lock_guard lock(mutex_);
  page_ready_ = ready;
}

EventBatch EventQueue::take_all() {
  std::lock_guard lock(mutex_);
  EventBatch out{{std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end())}, dropped_};
  queue_.clear();
  dropped_ = 0;
  return out;
}

std::string emit_script(const std::vector<QueuedEvent>& batch) {
  std::string script = "window.__dravnelDeliver&&window.__dravnelDeliver([";
  bool first = true;
  for (const auto& item : batch) {
    if (!first) script += ',';
    first = false;
    script += "{\"event\":";
    script += dump_compact(Json(item.event));
    script += ",\"payload\":";
    // Inserted as it stands, so it must already be valid JSON; only the event name is quoted here.
    script += item.payload_json;
    script += '}';
  }
  script += "])";
  return script;
}

}  // namespace dravnel::app::shell
