#pragma once
// "plugin:event|*": the page's listeners live in the page, so listen only hands out ids the page
// can unlisten with; emit and emit_to (registered only when `page_may_emit`) put an event of the
// page's on the back end's event road.
#include <memory>

#include "app/shell/bridge_router.h"
#include "platform/event_sink.h"

namespace dravnel::app::shell {

void register_event_extension(BridgeRouter& router, std::shared_ptr<platform::EventSink> events,
                              bool page_may_emit);

}  // namespace dravnel::app::shell
