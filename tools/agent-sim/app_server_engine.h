#pragma once
// The app-server engine behind run_app_server: protocol handling and the turn host
// (app_server.cpp) and the conversation methods (conversation_methods.cpp).
//
// Threads: the reader thread runs run() and every method; each turn runs on a thread of its own;
// delayed answers run on helper threads. One lock guards the engine's tables; nothing is written
// to a descriptor while it is held, so a slow host never blocks the reader on the lock.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "line_writer.h"
#include "session_files.h"
#include "sim_options.h"
#include "turn_script.h"
#include "utils/json.h"
#include "utils/result.h"
#include "utils/unique_fd.h"

namespace dravnel::agent_sim {

struct Conversation {
  std::string id;
  std::filesystem::path rollout;
  std::string cwd;
  std::string model;
  std::optional<std::string> instructions;
  bool title_conversation = false;
  std::set<std::string> subscriptions;
  std::shared_ptr<Turn> running;
  std::thread turn_thread;  // the last turn's thread (joined before the next starts)
};

// A JSON-RPC error answer.
struct RpcError {
  int code;
  std::string message;
};

// What a method answers, and what happens once the answer is out (a turn starts only after
// sendUserTurn was answered).
struct MethodReply {
  std::variant<Json, RpcError> outcome;
  std::function<void()> after_answer;
};

class AppServer final : public TurnHost {
 public:
  AppServer(int in_fd, int out_fd, const SimOptions& options);
  ~AppServer() override;
  int run();

  // TurnHost
  const SimOptions& options() const override { return options_; }
  std::string now_text() override;
  std::string new_id() override;
  TurnState state(const Turn& turn) override;
  void notify(const Turn& turn, std::string_view turn_id, const OrderedJson& msg) override;
  std::optional<Json> ask(const Turn& turn, std::string_view method,
                          const OrderedJson& params) override;
  void send_request_without_wait(std::string_view method, const OrderedJson& params) override;
  bool pause(const Turn& turn, std::chrono::milliseconds duration, bool interruptible) override;
  void diagnostic(std::string_view line) override;

 private:
  struct PendingAsk {
    const Turn* turn = nullptr;
    bool answered = false;
    Json result;
  };

  // ---- protocol (app_server.cpp) ----
  void handle_line(std::string_view line);
  void handle_request(const Json& id, const std::string& method, const Json& params);
  void handle_response(std::uint64_t id, const Json& result);
  void protocol_violation(std::string_view what, const Json* id);
  void send_reply(const Json& id, MethodReply reply, const MethodFault* fault);
  void send_line(const std::string& line);
  void stop(int exit_code);
  void wake_reader();
  bool stopping();
  void start_turn(const std::string& conversation_id, TurnInput input);
  // The demo event (demo_event.cpp): after the delay, unless the agent stops first.
  void schedule_demo_event(std::chrono::milliseconds delay);
  void announce_demo_conversation();

  // ---- methods (conversation_methods.cpp) ----
  MethodReply dispatch(const std::string& method, const Json& params);
  MethodReply initialize(const Json& params);
  MethodReply new_conversation(const Json& params);
  MethodReply resume_conversation(const Json& params);
  MethodReply add_listener(const Json& params);
  MethodReply remove_listener(const Json& params);
  MethodReply send_user_turn(const Json& params);
  MethodReply interrupt_conversation(const Json& params);
  MethodReply list_conversations(const Json& params);
  MethodReply delete_conversation(const Json& params);
  Status write_conversation_header(const Conversation& conversation, std::string_view approval_policy);
  void drop_turn_locked(Conversation& conversation);

  SimOptions options_;
  SessionFiles files_;
  UniqueFd in_fd_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  UniqueFd trace_fd_;
  LineWriter out_;
  LineWriter err_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  int exit_code_ = 0;
  bool initialized_ = false;
  std::map<std::string, Conversation> conversations_;
  std::map<std::string, std::string> subscriptions_;  // subscription id -> conversation id
  std::map<std::uint64_t, PendingAsk> pending_;
  std::uint64_t next_server_request_id_;
  std::uint64_t next_turn_number_ = 1;
  std::vector<std::thread> helpers_;  // delayed answers; turn threads of deleted conversations
};

}  // namespace dravnel::agent_sim
