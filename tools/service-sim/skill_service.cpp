/*
 * Runs an HTTP server on its own thread and answers GET requests from a map of paths to scripted
 * responses. serve() fills the map before or after start(); start() adds the catch-all route,
 * binds the port and launches the thread, and the destructor stops and joins it. The map and the
 * request counts are shared by callers and the server's threads, so one mutex guards both.
 * Requests taken by routes added directly to server() reach neither of them.
 */
#include "skill_service.h"

#include <httplib.h>

#include <sys/socket.h>

#include <map>
#include <mutex>
#include <thread>

namespace dravnel::service_sim {

struct SkillService::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::map<std::string, ScriptedResponse> responses;
  std::map<std::string, int> counts;

  void answer(const httplib::Request& request, httplib::Response& response) {
    ScriptedResponse scripted;
    {
      std::lock_guard lock(mutex);
      // Counted before the lookup, so a path that answers 404 has a count as well.
      ++counts[request.path];
      auto found = responses.find(request.path);
      if (found == responses.end()) {
        response.status = 404;
        return;
      }
      // Copied so that the lock is released before any delay; a slow answer then holds up neither
      // other requests nor serve().
      scripted = found->second;
    }
    std::this_thread::sleep_for(scripted.delay_before_headers);
    response.status = scripted.status;
    if (scripted.location) response.set_header("Location", *scripted.location);
    // Tested before declared_length, which is ignored when both are set.
    if (scripted.chunked) {
      // The library calls the provider after answer() has returned, so the lambda shares ownership
      // of the body instead of referring to a local.
      auto body = std::make_shared<std::string>(std::move(scripted.body));
      const auto stall = scripted.delay_after_first_half;
      response.set_chunked_content_provider(
          scripted.content_type, [body, stall](size_t offset, httplib::DataSink& sink) {
            // Called again with the offset reached so far. For 5 bytes half is 2: the first call
            // sends 2, the next one stalls at offset 2, sends the other 3 and finishes. A one-byte
            // body has half 0, so its stall comes before the byte.
            const size_t half = body->size() / 2;
            if (offset == 0 && half > 0) return sink.write(body->data(), half);
            if (offset == half && stall.count() > 0) std::this_thread::sleep_for(stall);
            if (offset < body->size()) sink.write(body->data() + offset, body->size() - offset);
            sink.done();
            return true;
          });
      return;
    }
    if (scripted.declared_length) {
      const size_t declared = *scripted.declared_length;
      auto body = std::make_shared<std::string>(std::move(scripted.body));
      response.set_content_provider(
          declared, scripted.content_type,
          [body](size_t offset, size_t, httplib::DataSink& sink) {
            // Sends what there is and ends the connection, whatever was announced.
            if (offset < body->size()) return sink.write(body->data() + offset, body->size() - offset);
            // False makes the library drop the connection: with 10 bytes declared and 4 present,
            // the client gets 4 and then the end.
            return false;
          });
      return;
    }
    response.set_content(scripted.body, scripted.content_type);
  }
};

SkillService::SkillService() : impl_(std::make_unique<Impl>()) {
  // The library's default also sets SO_REUSEPORT, which lets a second stand-in bind a port that
  // one already serves and take half of its requests; a taken port must fail instead.
  impl_->server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

httplib::Server& SkillService::server() { return impl_->server; }

SkillService::~SkillService() {
  // The listening call returns once the server is stopped, so stop() comes before join(). Without
  // a successful start() there is no thread to join.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool SkillService::start(int port) {
  // Registered last: the first matching route answers, and this one matches every GET.
  impl_->server.Get(".*", [impl = impl_.get()](const httplib::Request& request,
                                               httplib::Response& response) {
    impl->answer(request, response);
  });
  if (port == 0) {
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  } else if (impl_->server.bind_to_port("127.0.0.1", port)) {
    impl_->port = port;
  } else {
    impl_->port = -1;
  }
  // Both ways of binding end in one value, and a failure leaves it at zero or below, so no thread
  // is started for it.
  if (impl_->port <= 0) return false;
  // The port is already bound here, so a taken port shows in the return value and not on the
  // thread. The wait that follows lets callers connect at once and lets the destructor's stop()
  // meet a running server.
  impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

int SkillService::port() const { return impl_->port; }

std::string SkillService::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + path;
}

void SkillService::serve(const std::string& path, ScriptedResponse response) {
  std::lock_guard lock(impl_->mutex);
  // Replaces an earlier answer for the path; a request that has already copied the old one
  // finishes with it.
  impl_->responses[path] = std::move(response);
}

void SkillService::serve_package(const std::string& path, std::string zip_bytes) {
  // The defaults of ScriptedResponse supply the status 200 and the zip content type.
  ScriptedResponse response;
  response.body = std::move(zip_bytes);
  serve(path, std::move(response));
}

int SkillService::request_count(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->counts.find(path);
  return found == impl_->counts.end() ? 0 : found->second;
}

int SkillService::total_requests() const {
  std::lock_guard lock(impl_->mutex);
  int total = 0;
  for (const auto& [path, count] : impl_->counts) total += count;
  return total;
}

}  // namespace dravnel::service_sim
