#pragma once
// The host's side of an in-process stand-in: writes requests, reads lines with a time limit,
// and keeps the notifications it passes over while waiting for a response.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "in_process.h"
#include "line_writer.h"
#include "support/temp_dir.h"
#include "utils/json.h"

namespace dravnel::agent_sim::testing_support {

using namespace std::chrono_literals;

// 2025-01-02T03:04:05.678Z
inline std::chrono::system_clock::time_point fixed_time() {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(1735787045678));
}

// Options with a home in `home`, a fixed clock and ids "id-1", "id-2", ...
inline SimOptions test_options(const std::filesystem::path& home) {
  SimOptions options;
  options.home = home;
  options.now = [] { return fixed_time(); };
  auto counter = std::make_shared<std::atomic<int>>(0);
  options.new_id = [counter] { return "id-" + std::to_string(++*counter); };
  options.slow_step = 20ms;
  options.strict = true;
  return options;
}

class SimHost {
 public:
  explicit SimHost(SimOptions options) {
    auto started = InProcessAgent::start(std::move(options));
    EXPECT_TRUE(started.has_value());
    agent_ = std::move(*started);
  }

  InProcessAgent& agent() { return *agent_; }

  void send_line(std::string_view line) {
    ASSERT_TRUE(write_all(agent_->stdin_fd(), std::string(line) + "\n"));
  }
  void request(std::uint64_t id, std::string_view method, const Json& params) {
    send_line(dump_compact(Json{{"id", id}, {"method", method}, {"params", params}}));
  }
  void answer(std::uint64_t id, const Json& result) {
    send_line(dump_compact(Json{{"id", id}, {"result", result}}));
  }

  // The next line from the agent, parsed; nullopt at the end of its output or after `timeout`.
  std::optional<Json> next(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        auto parsed = parse_json(line);
        EXPECT_TRUE(parsed.has_value()) << line;
        return parsed ? std::optional<Json>(*parsed) : std::nullopt;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd fd{agent_->stdout_fd(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[8192];
      const ssize_t got = ::read(agent_->stdout_fd(), chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Reads until the response to `id`; notifications on the way are kept in `events`.
  Json response(std::uint64_t id) {
    while (auto message = next()) {
      if (message->contains("id") && !message->contains("method") && (*message)["id"] == id) {
        return *message;
      }
      keep(*message);
    }
    ADD_FAILURE() << "no response to request " << id;
    return Json();
  }

  Json result(std::uint64_t id, std::string_view method, const Json& params) {
    request(id, method, params);
    Json reply = response(id);
    EXPECT_TRUE(reply.contains("result")) << dump_compact(reply);
    return reply.contains("result") ? reply["result"] : Json();
  }

  void initialize() {
    result(1000, "initialize", Json{{"clientInfo", {{"name", "dravnel"}, {"title", "Dravnel"}, {"version", "0.11.1"}}}});
  }

  // Reads until a notification of `type` (or a server request, when `type` names its method)
  // and returns it; the event types passed on the way are appended to `passed`.
  Json until(std::string_view type, std::vector<std::string>* passed = nullptr) {
    while (true) {
      Json message;
      if (!kept_.empty()) {
        message = std::move(kept_.front());
        kept_.pop_front();
      } else if (auto next_message = next()) {
        message = std::move(*next_message);
      } else {
        ADD_FAILURE() << "no " << type << " before the output ended";
        return Json();
      }
      const std::string name = kind(message);
      if (name == type) return message;
      if (passed) passed->push_back(name);
    }
  }

  // "vestomar/event/x" notifications by their msg type, server requests by their method.
  static std::string kind(const Json& message) {
    if (message.contains("params") && message["params"].is_object() && message["params"].contains("msg")) {
      return message["params"]["msg"].value("type", "");
    }
    return message.value("method", "");
  }

  std::deque<Json>& kept() { return kept_; }

 private:
  void keep(Json message) { kept_.push_back(std::move(message)); }

  std::unique_ptr<InProcessAgent> agent_;
  std::string buffer_;
  std::deque<Json> kept_;
};

}  // namespace dravnel::agent_sim::testing_support
