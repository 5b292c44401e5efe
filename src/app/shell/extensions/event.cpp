/*
 * Serves the page's event commands. listen and unlisten keep no record of listeners: the first
 * checks the event name and hands out a number, the second just answers null. emit passes an event
 * with its payload to the shared sink.
 */
#include "app/shell/extensions/event.h"

#include <atomic>
#include <cstdint>
#include <functional>

#include "app/shell/extensions/handler.h"

namespace dravnel::app::shell {
namespace {

// The counter starts at 1 and is atomic, so concurrent calls get distinct ids: 1, 2, 3 and so on.
BridgeResult listen(std::atomic<std::uint64_t>& next_listener, const BridgeRequest& r) {
  TRY(string_arg(r, "event"));
  return BridgeValue::of(OrderedJson(next_listener.fetch_add(1)));
}

BridgeResult unlisten(const BridgeRequest&) { return BridgeValue::null(); }

BridgeResult emit(const std::shared_ptr<platform::EventSink>& events, const BridgeRequest& r) {
  const std::string event = TRY(string_arg(r, "event"));
  OrderedJson payload = nullptr;
  // Goes through text to turn a Json value into an OrderedJson one; a missing payload is sent as
  // null.
  if (const Json* given = find_arg(r, "payload")) payload = OrderedJson::parse(given->dump());
  if (events) events->emit(event, payload);
  return BridgeValue::null();
}

}  // namespace

void register_event_extension(BridgeRouter& router, std::shared_ptr<platform::EventSink> events,
                              bool page_may_emit) {
  auto next_listener = std::make_shared<std::atomic<std::uint64_t>>(1);
  router.add("plugin:event|listen", immediate([next_listener](const BridgeRequest& r) {
               return listen(*next_listener, r);
             }));
  router.add("plugin:event|unlisten", immediate(unlisten));
  if (!page_may_emit) return;
  router.add("plugin:event|emit", immediate(std::bind_front(emit, events)));
  // Runs the same function as emit, which reads only the event and the payload, so a target in the
  // request has no effect.
  router.add("plugin:event|emit_to", immediate(std::bind_front(emit, events)));
}

}  // namespace dravnel::app::shell
