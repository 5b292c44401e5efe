#pragma once
// A server request of the agent (an approval or a question) as the client's event loop routes it.
// The approval forwarding keeps waiting ones as PendingApproval.
#include <cstdint>
#include <optional>
#include <string>

#include "utils/json.h"

namespace dravnel::vestomar {

// The conversation's task when the request arrived, if it was running then.
struct RunningTask {
  std::uint64_t generation = 0;
  std::string turn_id;
  bool operator==(const RunningTask&) const = default;
};

struct RoutedServerRequest {
  std::string method;
  std::optional<RunningTask> running_task;
  Json params;  // null when absent
  std::uint64_t id = 0;
};

using PendingApproval = RoutedServerRequest;

}  // namespace dravnel::vestomar
