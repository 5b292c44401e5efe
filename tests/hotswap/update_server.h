/*
 * Runs an httplib server on its own thread for as long as an UpdateServer object lives. A test
 * scripts its replies, hands url() to the code under test and then reads back what was asked.
 * Requests are answered on the server's threads while the test thread scripts and reads, so
 * scripts_ and requests_ are touched only under mutex_. A path has to be scripted before it is
 * asked for: until then it answers 404, though the request is still recorded.
 */
#pragma once
// An in-process update service on 127.0.0.1 for the hot-swap tests: each path answers from a
// script of responses (the last one repeats), and every request is recorded with its method,
// path, raw query and headers (a multimap, so names differing in case are both kept).
#include <httplib.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dravnel::hotswap::testing {

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  // Length sends the body with its true length, Chunked sends it without announcing one, and
  // AnnounceThenClose breaks off early: 10 body bytes with 100 announced give the client 10 bytes
  // and then a closed connection.
  enum class Framing { Length, Chunked, AnnounceThenClose } framing = Framing::Length;
  // When unset, the body's own size is announced and nothing is missing.
  std::optional<std::size_t> announced;  // AnnounceThenClose: the Content-Length sent
  std::chrono::milliseconds stall{0};    // before the headers
};

struct Recorded {
  std::string method, path, query;
  std::multimap<std::string, std::string> headers;
};

class UpdateServer {
 public:
  UpdateServer() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    // Binding before the thread starts means port_ is final when url() first reads it. The system
    // picks a free port, so servers running side by side do not collide.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UpdateServer() {
    // listen_after_bind() returns once the server is stopped, so stopping has to come before the
    // join, which would otherwise wait forever.
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Replaces whatever is left of an earlier script for the path.
  void script(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    scripts_[path] = std::deque<Reply>(replies.begin(), replies.end());
  }
  std::vector<Recorded> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : requests_) n += r.path == path;
    return n;
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    {
      // The lock ends before the stall and the sending, so a delayed reply does not hold up other
      // requests or a test that calls count().
      std::lock_guard lock(mutex_);
      Recorded rec{req.method, req.path, {}, {}};
      if (auto q = req.target.find('?'); q != std::string::npos) rec.query = req.target.substr(q + 1);
      for (const auto& [name, value] : req.headers) rec.headers.emplace(name, value);
      requests_.push_back(std::move(rec));
      auto it = scripts_.find(req.path);
      if (it == scripts_.end() || it->second.empty()) {
        res.status = 404;
        return;
      }
      reply = it->second.front();
      // The last reply stays in the queue: a script of A and B answers A, B, B and so on.
      if (it->second.size() > 1) it->second.pop_front();
    }
    if (reply.stall.count()) std::this_thread::sleep_for(reply.stall);
    res.status = reply.status;
    // The content providers below run after answer() has returned and reply is gone, so they share
    // ownership of the body.
    auto body = std::make_shared<std::string>(reply.body);
    switch (reply.framing) {
      case Reply::Framing::Length:
        res.set_content(*body, reply.content_type);
        break;
      case Reply::Framing::Chunked:
        res.set_chunked_content_provider(reply.content_type, [body](size_t offset, httplib::DataSink& sink) {
          if (offset < body->size()) {
            // Called again with the offset reached so far: a body of 10000 bytes goes out as 4096,
            // 4096 and 1808, and the next call ends the stream.
            const size_t n = std::min<size_t>(4096, body->size() - offset);
            return sink.write(body->data() + offset, n);
          }
          sink.done();
          return true;
        });
        break;
      case Reply::Framing::AnnounceThenClose:
        res.set_content_provider(reply.announced.value_or(body->size()), reply.content_type,
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset < body->size()) return sink.write(body->data() + offset, body->size() - offset);
                                   return false;  // ends the connection short of the announced length
                                 });
        break;
    }
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Reply>> scripts_;
  std::vector<Recorded> requests_;
};

}  // namespace dravnel::hotswap::testing
