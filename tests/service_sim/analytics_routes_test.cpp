// The stand-in analytics intake as the page and the end-to-end tests use it: a text/plain event
// body is taken with 202 and readable from another origin, the record keeps every body intact
// in arrival order, and a reset forgets them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "analytics_routes.h"
#include "skill_service.h"
#include "stub_control.h"

namespace dravnel::service_sim {
namespace {

using nlohmann::json;

class AnalyticsRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_analytics_routes(stub_);
    ASSERT_TRUE(service_.start());
  }

  httplib::Client client() { return httplib::Client("127.0.0.1", service_.port()); }

  json events() {
    auto c = client();
    auto result = c.Get("/__stub/events");
    return result ? json::parse(result->body, nullptr, false) : json();
  }

  SkillService service_;
  StubControl stub_{service_.server()};
};

TEST_F(AnalyticsRoutesTest, RecordsEachBodyIntactInArrivalOrder) {
  const json page_event = {{"n", "登录页曝光"}, {"v", 34}, {"u", "http://127.0.0.1/app"}, {"d", "127.0.0.1"},
                           {"r", nullptr}, {"p", {{"device_id", "d-1"}, {"app_surface", "desktop"}}}, {"i", false}};
  const json engagement = {{"n", "engagement"}, {"sd", 100}, {"e", 3500}, {"v", 34}};
  struct Case {
    const char* name;
    std::string body;
    json recorded;
  } cases[] = {
      {"an event", page_event.dump(), page_event},
      {"an engagement record", engagement.dump(), engagement},
      {"a body that is not JSON", "not json", "not json"},
  };
  for (const auto& c : cases) {
    auto cl = client();
    auto result = cl.Post(kAnalyticsEventPath, c.body, "text/plain");
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, 202) << c.name;
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "*") << c.name;
  }
  json expected = json::array();
  for (const auto& c : cases) expected.push_back(c.recorded);
  EXPECT_EQ(events(), expected);
  EXPECT_EQ(stub_.count("POST", kAnalyticsEventPath), 3);

  auto cl = client();
  ASSERT_TRUE(cl.Post("/__stub/reset", "", "application/json"));
  EXPECT_EQ(events(), json::array());
}

}  // namespace
}  // namespace dravnel::service_sim
