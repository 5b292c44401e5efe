/*
 * Puts a layer around route handlers that logs each request and lets an armed fault answer in the
 * handler's place. A wrapped request is recorded, gets its CORS header, and then goes either to
 * the first matching fault or to the area's own handler. The log, the faults and the reset
 * callbacks are shared by the server's threads under one mutex, which is released before delays,
 * handlers and callbacks run. Control routes are registered without this layer.
 */
#include "stub_control.h"

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace dravnel::service_sim {

namespace {

using nlohmann::json;

struct Fault {
  std::string method;
  std::string path;
  int status = 500;
  std::string body;
  std::string content_type;
  // The number of answers left; take_fault() counts it down and removes the fault when it reaches
  // zero.
  int times = 1;
  int delay_ms = 0;
};

void allow_any_origin(httplib::Response& response) {
  response.set_header("Access-Control-Allow-Origin", "*");
}

}  // namespace

struct StubControl::Impl {
  httplib::Server& server;
  mutable std::mutex mutex;
  std::vector<json> log;
  std::vector<Fault> faults;
  std::vector<std::function<void()>> resets;

  explicit Impl(httplib::Server& s) : server(s) {}

  void record(const httplib::Request& request) {
    json query = json::object();
    // A query name given twice keeps its last value, since each assignment overwrites the one
    // before.
    for (const auto& [name, value] : request.params) query[name] = value;
    // An empty body is logged as null, valid JSON as its parsed value, and other text as a plain
    // string. Parsing runs with exceptions off, so malformed input yields a discarded value
    // instead of a throw.
    json body = nullptr;
    if (!request.body.empty()) {
      body = json::parse(request.body, nullptr, false);
      if (body.is_discarded()) body = request.body;
    }
    // Taken after the parsing, so that a large body does not hold up other requests.
    std::lock_guard lock(mutex);
    log.push_back({{"method", request.method},
                   {"path", request.path},
                   {"query", query},
                   {"authorization", request.get_header_value("Authorization")},
                   {"content_type", request.get_header_value("Content-Type")},
                   {"body", request.get_header_value("Content-Type").starts_with("multipart/")
                                ? json("<multipart>")
                                : body}});
  }

  // The fault that answers this request instead of its route, if one is armed.
  std::optional<Fault> take_fault(const httplib::Request& request) {
    std::lock_guard lock(mutex);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      // The path has to match exactly and is compared without the query; patterns are not
      // understood here.
      if (it->method != request.method || it->path != request.path) continue;
      // Copied before the count goes down, because erase() destroys the element. Faults are used
      // in the order they were armed: a 500 with times 2 followed by a 503 on the same path gives
      // 500, 500, 503, and then the route answers again. A times of 0 or less still answers once.
      Fault fault = *it;
      if (--it->times <= 0) faults.erase(it);
      return fault;
    }
    return std::nullopt;
  }

  Handler wrap(Handler handler) {
    // A bare this is enough: the endpoints registered by the constructor share ownership of the
    // same Impl, so it lives as long as the server keeps its handlers.
    return [this, handler = std::move(handler)](const httplib::Request& request,
                                                httplib::Response& response) {
      // Recorded before the fault is looked up, so that failed requests appear in the log and in
      // count() too.
      record(request);
      // Set ahead of the fault, since a browser hides an answer without this header from the page,
      // scripted errors included.
      allow_any_origin(response);
      if (auto fault = take_fault(request)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
        response.status = fault->status;
        response.set_content(fault->body, fault->content_type);
        return;
      }
      handler(request, response);
    };
  }

  void add(const std::string& method, const std::string& pattern, Handler handler) {
    // The library has one registration call per method, so the text selects it; a method outside
    // these four registers nothing.
    if (method == "GET") server.Get(pattern, handler);
    else if (method == "POST") server.Post(pattern, handler);
    else if (method == "PATCH") server.Patch(pattern, handler);
    else if (method == "DELETE") server.Delete(pattern, handler);
  }

  void arm(const httplib::Request& request, httplib::Response& response) {
    const json given = json::parse(request.body, nullptr, false);
    // Malformed JSON parses to a discarded value, which is not an object, so it gets the same 400
    // as a missing path. The check also protects the value() calls below, which throw on anything
    // but an object.
    if (!given.is_object() || !given.contains("path")) {
      answer_error(response, 400, "fault needs a path", "BAD_FAULT");
      return;
    }
    Fault fault;
    fault.method = given.value("method", std::string("GET"));
    fault.path = given.value("path", std::string());
    fault.status = given.value("status", 500);
    fault.times = given.value("times", 1);
    fault.delay_ms = given.value("delay_ms", 0);
    const json body = given.value("body", json(nullptr));
    // A string is sent without JSON quotes and defaults to text/plain; other values are dumped and
    // default to application/json. So "busy" goes out as busy, an object as its JSON text, and
    // null or an absent body as nothing. A given content_type overrides either default.
    fault.body = body.is_string() ? body.get<std::string>() : body.is_null() ? "" : body.dump();
    fault.content_type = given.value(
        "content_type", std::string(body.is_string() ? "text/plain" : "application/json"));
    std::lock_guard lock(mutex);
    faults.push_back(std::move(fault));
    response.status = 204;
  }
};

StubControl::StubControl(httplib::Server& server) : impl_(std::make_shared<Impl>(server)) {
  // The lambdas below hold this pointer, so the log and faults remain valid for the server's
  // routes after the StubControl itself is gone.
  auto impl = impl_;
  // Browsers ask before sending a request with a token or a JSON body.
  server.Options(".*", [](const httplib::Request&, httplib::Response& response) {
    allow_any_origin(response);
    response.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
    response.set_header("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE");
    response.status = 204;
  });
  server.Post("/__stub/fault", [impl](const httplib::Request& request, httplib::Response& response) {
    impl->arm(request, response);
  });
  server.Get("/__stub/requests", [impl](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(impl->mutex);
    answer_json(response, 200, json(impl->log).dump());
  });
  server.Post("/__stub/reset", [impl](const httplib::Request&, httplib::Response& response) {
    // The callbacks are copied and run after the lock is released: one that called count() or
    // on_reset() would otherwise wait for a mutex its own thread holds.
    std::vector<std::function<void()>> resets;
    {
      std::lock_guard lock(impl->mutex);
      impl->log.clear();
      impl->faults.clear();
      resets = impl->resets;
    }
    for (const auto& reset : resets) reset();
    // The answer leaves after the last callback has returned, so a client that has received it
    // sees the areas already reset.
    response.status = 204;
  });
}

StubControl::~StubControl() = default;

void StubControl::get(const std::string& p, Handler h) { impl_->add("GET", p, impl_->wrap(std::move(h))); }
void StubControl::post(const std::string& p, Handler h) { impl_->add("POST", p, impl_->wrap(std::move(h))); }
void StubControl::patch(const std::string& p, Handler h) { impl_->add("PATCH", p, impl_->wrap(std::move(h))); }
void StubControl::del(const std::string& p, Handler h) { impl_->add("DELETE", p, impl_->wrap(std::move(h))); }
// Goes past wrap(), so the answer also lacks the CORS header unless the handler sets it.
void StubControl::control(const std::string& method, const std::string& p, Handler h) {
  impl_->add(method, p, std::move(h));
}

void StubControl::on_reset(std::function<void()> reset) {
  std::lock_guard lock(impl_->mutex);
  impl_->resets.push_back(std::move(reset));
}

int StubControl::count(const std::string& method, const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  int n = 0;
  // Each comparison adds 0 or 1. Faulted requests are included, and the count starts again from
  // zero after a reset.
  for (const auto& entry : impl_->log) n += entry["method"] == method && entry["path"] == path;
  return n;
}

void answer_json(httplib::Response& response, int status, const std::string& json_text) {
  response.status = status;
  response.set_content(json_text, "application/json");
}

void answer_error(httplib::Response& response, int status, const std::string& message,
                  const std::string& code, const std::string& field) {
  // The JSON library reads a list of pairs that each begin with a string as an object, not as an
  // array.
  json error = {{"message", message}, {"code", code}};
  if (!field.empty()) error["field"] = field;
  answer_json(response, status, json{{"error", error}}.dump());
}

}  // namespace dravnel::service_sim
