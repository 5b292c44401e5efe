/*
 * Polls the input for newline-terminated JSON messages and routes them to a request handler or to
 * a waiting ask(), while turns run on threads that write through the same send_line(). A state
 * change under mutex_ that may end a wait has to be followed by notify_all on changed_. Because
 * mutex_ is not recursive, stopping(), new_id() and state() must be called without it. stop()
 * marks the end and wakes the waiters; run() then joins the threads and returns the exit code.
 */
#include "app_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "app_server_engine.h"
#include "sim_text.h"
#include "utils/text.h"

namespace dravnel::agent_sim {
namespace {

int duplicate(int fd) { return fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1; }

OrderedJson error_object(const RpcError& error) {
  return OrderedJson{{"code", error.code}, {"message", error.message}};
}

// Sets `overlay`'s members over `base` (an object); a null member removes the member.
Json merged(Json base, const Json& overlay) {
  // The merge is one level deep. {"a":1,"b":2} with {"a":null,"c":3} gives {"b":2,"c":3}; a base
  // that is no object, such as null, starts empty.
  if (!base.is_object()) base = Json::object();
  for (const auto& [key, value] : overlay.items()) {
    if (value.is_null()) {
      base.erase(key);
    } else {
      base[key] = value;
    }
  }
  return base;
}

}  // namespace

AppServer::AppServer(int in_fd, int out_fd, const SimOptions& options)
    : options_(options),
      files_(options.home),
      in_fd_(in_fd),
      out_(out_fd, options.crash_after_lines, [this] { stop(kExitCrash); }),
      err_(duplicate(options.stderr_fd)),
      next_server_request_id_(options.first_server_request_id) {
  if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
  if (!options_.new_id) options_.new_id = [] { return random_uuid(); };
  // stop() can be called from a turn thread while run() blocks in poll(), so a pipe is needed to
  // wake it. If pipe2 fails, both ends stay invalid and run() polls the input alone.
  if (int wake[2]; ::pipe2(wake, O_CLOEXEC) == 0) {
    wake_read_ = UniqueFd(wake[0]);
    wake_write_ = UniqueFd(wake[1]);
  }
  if (options_.trace_file) {
    trace_fd_ = UniqueFd(::open(options_.trace_file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  }
}

AppServer::~AppServer() = default;

int AppServer::run() {
  if (trace_fd_.valid()) {
    (void)write_all(trace_fd_.get(), dump_compact(OrderedJson{{"hello", options_.process_info}}) + "\n");
  }
  if (options_.stderr_noise) {
    err_.write_line(fmt::format("vestomar: app-server started pid={}", ::getpid()));
    err_.write_line("");
  }
  std::string buffer;
  char chunk[8192];
  while (!stopping()) {
    pollfd fds[2] = {{in_fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, wake_read_.valid() ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Without a wake pipe this entry is not polled and keeps its initial 0. The wake byte is left
    // unread, which works because stop() sets stopping_ before it writes.
    if (fds[1].revents != 0) continue;  // woken by stop(): the loop head sees it
    const ssize_t got = ::read(in_fd_.get(), chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;  // the host closed our standard input
    buffer.append(chunk, static_cast<std::size_t>(got));
    std::size_t start = 0;
    // A chunk may hold several lines or part of one: after two full lines and half a third, two
    // are handled and the half stays in buffer for the next read. If the input ends first, that
    // half is discarded.
    for (std::size_t newline; !stopping() && (newline = buffer.find('\n', start)) != std::string::npos;) {
      std::string_view line(buffer.data() + start, newline - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      handle_line(line);
      start = newline + 1;
    }
    buffer.erase(0, start);
  }

  // Threads may still start a turn while the first ones are joined (a delayed sendUserTurn
  // answer), so collect until none is left.
  while (true) {
    // The threads are moved out under the lock but joined without it, as they need mutex_ to
    // finish. Marking turns Dropped and notifying ends their waits; otherwise join() could block
    // for good.
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (auto& [id, conversation] : conversations_) {
        if (conversation.running) conversation.running->state = TurnState::Dropped;
        if (conversation.turn_thread.joinable()) {
          threads.push_back(std::move(conversation.turn_thread));
        }
      }
      for (auto& helper : helpers_) threads.push_back(std::move(helper));
      helpers_.clear();
    }
    if (threads.empty()) break;
    changed_.notify_all();
    for (auto& thread : threads) thread.join();
  }
  out_.close();
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// The first stop decides the exit code; once stopping_ is set, here or by run() at the end of
// input, later calls leave the code alone.
void AppServer::stop(int exit_code) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) exit_code_ = exit_code;
    stopping_ = true;
    for (auto& [id, conversation] : conversations_) {
      if (conversation.running) conversation.running->state = TurnState::Dropped;
    }
  }
  changed_.notify_all();
  wake_reader();
}

bool AppServer::stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void AppServer::wake_reader() {
  if (wake_write_.valid()) (void)write_all(wake_write_.get(), "x");
}

void AppServer::send_line(const std::string& line) {
  if (trace_fd_.valid()) (void)write_all(trace_fd_.get(), dump_compact(OrderedJson{{"sent", line}}) + "\n");
  out_.write_line(line);
}

void AppServer::diagnostic(std::string_view line) {
  if (options_.stderr_noise) err_.write_line(line);
}

// Lenient mode answers -32600, the JSON-RPC code for an invalid request, if the caller could pass
// a usable id; with a null pointer the violation is just logged. Strict mode stops without an
// answer.
void AppServer::protocol_violation(std::string_view what, const Json* id) {
  err_.write_line(fmt::format("vestomar: protocol violation: {}", what));
  if (options_.strict) {
    stop(kExitStrictViolation);
    return;
  }
  if (id) send_reply(*id, {RpcError{-32600, std::string(what)}, {}}, nullptr);
}

void AppServer::handle_line(std::string_view line) {
  if (trace_fd_.valid()) {
    (void)write_all(trace_fd_.get(), dump_compact(OrderedJson{{"recv", std::string(line)}}) + "\n");
  }
  if (trim_unicode(line).empty()) return;
  auto parsed = parse_json(line);
  if (!parsed) return protocol_violation(fmt::format("unreadable line: {}", parsed.error()), nullptr);
  const Json& message = *parsed;
  if (!message.is_object()) return protocol_violation("a line that is not a JSON object", nullptr);
  if (message.contains("jsonrpc")) return protocol_violation("a \"jsonrpc\" member", nullptr);
  auto id = message.find("id");
  // Negative, fractional, text and null ids fail here, which also makes the later
  // get<std::uint64_t>() valid. No id is passed on, so no answer goes out.
  if (id != message.end() && !id->is_number_unsigned()) {
    return protocol_violation("an id that is not an unsigned integer", nullptr);
  }
  auto method = message.find("method");
  if (method != message.end() && !method->is_string()) {
    return protocol_violation("a method that is not text", id != message.end() ? &*id : nullptr);
  }
  if (id != message.end() && method != message.end()) {
    auto params = message.find("params");
    const Json no_params;
    if (params != message.end() && !params->is_object() && !params->is_null()) {
      return protocol_violation("params that are not an object", &*id);
    }
    return handle_request(*id, method->get<std::string>(),
                          params != message.end() ? *params : no_params);
  }
  // An answer with an error and no result is handed on as a null result, so the asker can't tell
  // it from a real null.
  if (id != message.end() && (message.contains("result") || message.contains("error"))) {
    auto result = message.find("result");
    return handle_response(id->get<std::uint64_t>(), result != message.end() ? *result : Json());
  }
  protocol_violation("a message that is neither a request nor a response", nullptr);
}

void AppServer::handle_request(const Json& id, const std::string& method, const Json& params) {
  if (options_.stderr_noise) err_.write_line(fmt::format("vestomar: {}", method));
  auto fault_it = options_.method_faults.find(method);
  const MethodFault* fault = fault_it == options_.method_faults.end() ? nullptr : &fault_it->second;
  // Hang and Error act before dispatch(), so the method has no effect; the other faults alter the
  // answer after the method has run, and whatever it changed stays.
  if (fault && fault->kind == MethodFault::Kind::Hang) return;
  if (fault && fault->kind == MethodFault::Kind::Error) {
    return send_reply(id, {RpcError{-32603, fault->text}, {}}, nullptr);
  }
  bool initialized;
  {
    std::lock_guard lock(mutex_);
    initialized = initialized_;
  }
  if (!initialized && method != "initialize") {
    return send_reply(id, {RpcError{-32002, std::string(kNotInitialized)}, {}}, nullptr);
  }
  send_reply(id, dispatch(method, params), fault);
}

// Result, NullResult and Merge alter just a successful outcome; Malformed and Delay apply to
// errors too. Malformed writes the broken line first and then the proper answer.
void AppServer::send_reply(const Json& id, MethodReply reply, const MethodFault* fault) {
  OrderedJson line{{"id", id}};
  if (auto* error = std::get_if<RpcError>(&reply.outcome)) {
    line["error"] = error_object(*error);
  } else {
    Json result = std::get<Json>(std::move(reply.outcome));
    if (fault && fault->kind == MethodFault::Kind::NullResult) result = nullptr;
    if (fault && fault->kind == MethodFault::Kind::Result) result = fault->value;
    if (fault && fault->kind == MethodFault::Kind::Merge) result = merged(std::move(result), fault->value);
    line["result"] = result;
  }
  std::string text = dump_compact(line);
  if (fault && fault->kind == MethodFault::Kind::Malformed) send_line(std::string(kMalformedLine));
  if (!fault || fault->kind != MethodFault::Kind::Delay) {
    send_line(text);
    if (reply.after_answer) reply.after_answer();
    return;
  }
  const auto delay = fault->delay;
  std::lock_guard lock(mutex_);
  // The helper waits on changed_ instead of sleeping, so a stop ends it early; the answer and
  // after_answer are then dropped. Its first lock waits until this scope has released mutex_.
  helpers_.emplace_back([this, delay, text = std::move(text), after = std::move(reply.after_answer)] {
    {
      std::unique_lock wait_lock(mutex_);
      if (changed_.wait_for(wait_lock, delay, [this] { return stopping_; })) return;
    }
    send_line(text);
    if (after) after();
  });
}

void AppServer::handle_response(std::uint64_t id, const Json& result) {
  {
    std::lock_guard lock(mutex_);
    auto pending = pending_.find(id);
    if (pending != pending_.end()) {
      pending->second.answered = true;
      pending->second.result = result;
      changed_.notify_all();
      return;
    }
  }
  err_.write_line(fmt::format("vestomar: answer to unknown request {} ignored", id));
}

// Expects the caller to have set `running`; without it, or for an unknown conversation, nothing
// starts. The old thread is taken out under the lock and joined outside it because its last step
// locks mutex_.
void AppServer::start_turn(const std::string& conversation_id, TurnInput input) {
  std::thread previous;
  std::shared_ptr<Turn> turn;
  {
    std::lock_guard lock(mutex_);
    auto it = conversations_.find(conversation_id);
    if (it == conversations_.end()) return;
    turn = it->second.running;
    if (!turn) return;
    if (stopping_) turn->state = TurnState::Dropped;
    previous = std::move(it->second.turn_thread);
  }
  if (previous.joinable()) previous.join();  // it has finished: `running` was free
  // The captured shared_ptr keeps the turn alive if its conversation is deleted. notify() may
  // already have freed `running` and a new turn taken its place, so it is reset here just when it
  // is still this turn.
  std::thread thread([this, turn, input = std::move(input)] {
    run_turn(*this, *turn, input);
    std::lock_guard lock(mutex_);
    auto it = conversations_.find(turn->conversation_id);
    if (it != conversations_.end() && it->second.running == turn) it->second.running.reset();
    std::erase_if(pending_, [&](const auto& entry) { return entry.second.turn == turn.get(); });
  });
  // The lock was free while the thread was made, so a stop or a deletion may have come between. A
  // thread that finds no place must go to helpers_ for run() to join: destroying a joinable
  // std::thread ends the process.
  std::lock_guard lock(mutex_);
  if (stopping_) turn->state = TurnState::Dropped;
  auto it = conversations_.find(conversation_id);
  if (it != conversations_.end() && !it->second.turn_thread.joinable()) {
    it->second.turn_thread = std::move(thread);
  } else {
    helpers_.push_back(std::move(thread));
  }
}

// ---- TurnHost ------------------------------------------------------------------------------------

std::string AppServer::now_text() { return rfc3339_millis(options_.now()); }

std::string AppServer::new_id() {
  std::lock_guard lock(mutex_);
  return options_.new_id();
}

TurnState AppServer::state(const Turn& turn) {
  std::lock_guard lock(mutex_);
  return turn.state;
}

// Sends one copy per subscription, so two subscriptions produce the same line twice and none
// produce nothing. The turn is freed before the line is written, and also when nobody listens.
void AppServer::notify(const Turn& turn, std::string_view turn_id, const OrderedJson& msg) {
  const std::string type = msg.contains("type") && msg["type"].is_string()
                               ? msg["type"].get<std::string>()
                               : std::string();
  std::size_t listeners = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = conversations_.find(turn.conversation_id);
    if (it != conversations_.end()) {
      listeners = it->second.subscriptions.size();
      // A turn whose end is announced is over: the host may send the next one at once.
      if ((type == "task_complete" || type == "turn_aborted") && it->second.running.get() == &turn) {
        it->second.running.reset();
      }
    }
  }
  if (listeners == 0) return;
  OrderedJson line{{"method", fmt::format("{}{}", kNotificationPrefix, type)},
                   {"params", {{"conversationId", turn.conversation_id}, {"id", turn_id}, {"msg", msg}}}};
  const std::string text = dump_compact(line);
  for (std::size_t i = 0; i < listeners; ++i) send_line(text);
}

std::optional<Json> AppServer::ask(const Turn& turn, std::string_view method,
                                   const OrderedJson& params) {
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    if (turn.state != TurnState::Running) return std::nullopt;
    id = next_server_request_id_++;
    // Registered before the request is sent, or a quick answer would be taken for an unknown one.
    pending_[id].turn = &turn;
  }
  send_line(dump_compact(OrderedJson{{"id", id}, {"method", method}, {"params", params}}));
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return pending_[id].answered || turn.state != TurnState::Running; });
  std::optional<Json> result;
  // A turn that ended meanwhile gives nullopt even if the answer has arrived.
  if (turn.state == TurnState::Running) result = std::move(pending_[id].result);
  pending_.erase(id);
  return result;
}

void AppServer::send_request_without_wait(std::string_view method, const OrderedJson& params) {
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = next_server_request_id_++;
  }
  send_line(dump_compact(OrderedJson{{"id", id}, {"method", method}, {"params", params}}));
}

// True means the full time passed and the turn may go on. With interruptible false, just Dropped
// cuts the wait short: a turn that leaves Running for another state 100 ms into 500 waits the
// other 400 and gets true.
bool AppServer::pause(const Turn& turn, std::chrono::milliseconds duration, bool interruptible) {
  std::unique_lock lock(mutex_);
  const auto ended = [&] {
    return interruptible ? turn.state != TurnState::Running : turn.state == TurnState::Dropped;
  };
  changed_.wait_for(lock, duration, ended);
  return !ended();
}

int run_app_server(int in_fd, int out_fd, const SimOptions& options) {
  AppServer server(in_fd, out_fd, options);
  return server.run();
}

}  // namespace dravnel::agent_sim
