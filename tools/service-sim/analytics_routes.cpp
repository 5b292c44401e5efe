/*
 * Keeps posted event bodies in memory so tests can read them back. The three handlers share one
 * Events object, which their shared pointers keep alive, and take its mutex for each access to the
 * list.
 */
#include "analytics_routes.h"

#include <httplib.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

namespace dravnel::service_sim {

namespace {

using nlohmann::json;

struct Events {
  std::mutex mutex;
  std::vector<json> bodies;
};

}  // namespace

void add_analytics_routes(StubControl& stub) {
  auto events = std::make_shared<Events>();
  stub.post(kAnalyticsEventPath, [events](const httplib::Request& request, httplib::Response& response) {
    json body = json::parse(request.body, nullptr, false);
    // A failed parse yields a discarded value instead of throwing; the raw text then takes its
    // place as a JSON string.
    if (body.is_discarded()) body = request.body;
    {
      std::lock_guard lock(events->mutex);
      events->bodies.push_back(std::move(body));
    }
    response.status = 202;
    response.set_content("ok", "text/plain");
  });
  stub.control("GET", "/__stub/events", [events](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(events->mutex);
    answer_json(response, 200, json(events->bodies).dump());
  });
  stub.on_reset([events] {
    std::lock_guard lock(events->mutex);
    events->bodies.clear();
  });
}

}  // namespace dravnel::service_sim
