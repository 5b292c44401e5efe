#pragma once
// Events from the back end to the web interface. Emission never fails for the caller: an event
// sent while no page is listening is dropped. Events are delivered in the order of emit() calls.
#include <string>
#include <string_view>

#include "utils/json.h"

namespace dravnel::platform {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload` is already in its final member order (generic values or declared records).
  virtual void emit(std::string_view event, const OrderedJson& payload) = 0;
  // `payload_json` is the compact text of a payload, as dump_compact writes it: a sink that sends
  // text on passes it as it is instead of reading it back.
  virtual void emit_text(std::string_view event, std::string payload_json) {
    emit(event, OrderedJson::parse(payload_json, nullptr, false));
  }
};

}  // namespace dravnel::platform
