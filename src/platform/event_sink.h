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
};

}  // namespace dravnel::platform
