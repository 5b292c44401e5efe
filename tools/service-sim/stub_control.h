#pragma once
// What every stand-in route shares: the request log, scripted faults and the CORS answers a
// browser needs, with the test-control endpoints under /__stub/:
//
//   POST /__stub/fault {method, path, status, body, content_type, times, delay_ms}
//        the next `times` (default 1) requests of that method and path answer `status` with
//        `body` (a JSON value is sent as JSON, a text as it is) after `delay_ms`
//   GET  /__stub/requests   the log: [{method, path, query, authorization, content_type, body}]
//   POST /__stub/reset      forgets the log and the faults, and resets every area's state
//
// Areas add their routes through get/post/patch/del, so their requests are logged and can be
// made to fail, and register what /__stub/reset puts back with on_reset.
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace dravnel::service_sim {

class StubControl {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit StubControl(httplib::Server& server);
  ~StubControl();
  StubControl(const StubControl&) = delete;
  StubControl& operator=(const StubControl&) = delete;

  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, Handler handler);
  void patch(const std::string& pattern, Handler handler);
  void del(const std::string& pattern, Handler handler);
  // Control routes of an area (not logged, never faulted).
  void control(const std::string& method, const std::string& pattern, Handler handler);
  void on_reset(std::function<void()> reset);

  // The number of logged requests of `method` and `path`.
  int count(const std::string& method, const std::string& path) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// JSON answers in the service's forms.
void answer_json(httplib::Response& response, int status, const std::string& json_text);
// {"error":{"message","code","field"}}; an empty field is left out.
void answer_error(httplib::Response& response, int status, const std::string& message,
                  const std::string& code, const std::string& field = "");

}  // namespace dravnel::service_sim
