#pragma once
// The requests that wait for the agent's answer, by request id, and how such a wait can end.
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/channels.h"
#include "utils/json.h"

namespace dravnel::vestomar {

inline constexpr std::string_view kRequestCancelled = "Request cancelled";

enum class FailureKind {
  AgentError,   // the agent answered with an error; the text is its message, unchanged
  LinkFailure,  // the request never got an answer
  TimedOut,     // the caller's time limit elapsed first
};

struct RequestFailure {
  FailureKind kind;
  std::string message;
  bool operator==(const RequestFailure&) const = default;
};

using Reply = std::expected<Json, RequestFailure>;

class PendingRequests {
 public:
  // Registers a slot for `id`. A slot already there is replaced; its waiter sees the request
  // cancelled.
  runtime::OneShotReceiver<Reply> insert(std::uint64_t id);
  // Takes the slot of `id` and delivers `reply`; false when no request waits for `id`.
  bool deliver(std::uint64_t id, Reply reply);
  void remove(std::uint64_t id);
  // Takes every slot out and answers each with a link failure of `message`.
  void fail_all(std::string_view message);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, runtime::OneShotSender<Reply>> slots_;
};

}  // namespace dravnel::vestomar
