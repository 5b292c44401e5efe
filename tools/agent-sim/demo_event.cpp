// The demo event: soon after `initialize` the agent announces a conversation of its own, the way
// it does for one it was asked to create, so that a host shows an agent event without a user turn.
// The host subscribes to events only once its `initialize` has returned, so the event waits.
#include <fmt/format.h>

#include "app_server.h"
#include "app_server_engine.h"

namespace dravnel::agent_sim {

void AppServer::schedule_demo_event(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  helpers_.emplace_back([this, delay] {
    {
      std::unique_lock wait_lock(mutex_);
      if (changed_.wait_for(wait_lock, delay, [this] { return stopping_; })) return;
    }
    announce_demo_conversation();
  });
}

void AppServer::announce_demo_conversation() {
  MethodReply created = new_conversation(Json::object());
  const Json* result = std::get_if<Json>(&created.outcome);
  if (!result) {
    err_.write_line(fmt::format("vestomar: demo conversation not created: {}",
                                std::get<RpcError>(created.outcome).message));
    return;
  }
  const std::string id = (*result)["conversationId"];
  OrderedJson msg{{"type", kSessionConfigured},
                  {"session_id", id},
                  {"model", (*result)["model"]},
                  {"history_log_id", 0},
                  {"history_entry_count", 0},
                  {"rollout_path", (*result)["rolloutPath"]}};
  // Not a turn's event: its turn id is empty.
  send_line(dump_compact(OrderedJson{
      {"method", fmt::format("{}{}", kNotificationPrefix, kSessionConfigured)},
      {"params", {{"conversationId", id}, {"id", ""}, {"msg", std::move(msg)}}}}));
}

}  // namespace dravnel::agent_sim
