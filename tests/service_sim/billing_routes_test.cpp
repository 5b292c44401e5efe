// The stand-in service's credit routes, as the interface and the end-to-end tests rely on them: an
// order moved through its states by the cashier control credits its user once and ends the
// first-purchase price; redemption codes count once; pages follow page_number and page_size.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "account_routes.h"
#include "billing_routes.h"
#include "skill_service.h"
#include "stub_control.h"

namespace dravnel::service_sim {
namespace {

using nlohmann::json;

// Each test talks to a running local service over HTTP, so it checks the status codes and JSON a
// client would see. SetUp registers the routes, starts the server and logs in; after that call()
// sends the stored token with each request. gtest builds a new fixture for every test, so each one
// logs in again and starts from its own service objects.
class BillingRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The billing routes are given what add_account_routes returns, so the account routes are
    // registered first.
    add_billing_routes(stub_, add_account_routes(stub_));
    ASSERT_TRUE(service_.start());
    // token_ is still empty here, so the login itself goes out without an Authorization header. An
    // answer without a token makes the conversion to a string throw, which stops the test at its
    // cause.
    token_ = call("POST", "/api/auth/tokens", {{"mobile_phone", "13800000000"}, {"otp", "123456"}, {"channel", 1}})
                 .body["access_token"];
  }

  struct Answer {
    int status = 0;
    json body;
    std::string text;
  };

  // Any method other than "GET" is sent as a POST, and a null body becomes an empty one. A
  // transport failure gives status 0, and a reply that is not JSON gives a discarded body instead
  // of an exception, with the raw reply still in text.
  Answer call(const std::string& method, const std::string& path, const json& body = json()) {
    httplib::Client client("127.0.0.1", service_.port());
    httplib::Headers headers;
    if (!token_.empty()) headers.emplace("Authorization", "Bearer " + token_);
    httplib::Result result = method == "GET" ? client.Get(path, headers)
                                             : client.Post(path, headers, body.is_null() ? "" : body.dump(), "application/json");
    if (!result) return {};
    return {result->status, json::parse(result->body, nullptr, false), result->body};
  }

  json user() { return call("GET", "/api/users").body; }

  SkillService service_;
  // Built from service_.server(), so it must stay declared after service_.
  StubControl stub_{service_.server()};
  std::string token_;
};

TEST_F(BillingRoutesTest, AnOrderCompletedThroughTheCashierCreditsItsUserOnce) {
  const Answer created = call("POST", "/api/orders", {{"product_id", 1}, {"payment_method", 1}});
  ASSERT_EQ(created.status, 200);
  EXPECT_EQ(created.body["order_no"], "O1001");
  EXPECT_EQ(created.body["payable_amount"], 990);
  // 990 + 3910 = 4900, the full price that the second order below has to pay.
  EXPECT_EQ(created.body["discount_amount"], 3910);
  const std::string url = created.body["payment_url"];
  EXPECT_TRUE(url.ends_with("/pay/O1001")) << url;
  EXPECT_NE(call("GET", "/pay/O1001").text.find("complete"), std::string::npos);

  // From 2000 credits, status 1 adds nothing, the first status 2 adds 2000, and the repeated
  // status 2 must leave 4000 as it is.
  struct Step {
    int status;
    long long credits;
  } steps[] = {{1, 2000}, {2, 4000}, {2, 4000}};
  for (const auto& step : steps) {
    EXPECT_EQ(call("POST", "/__stub/orders/O1001/status", {{"status", step.status}}).status, 204);
    EXPECT_EQ(call("GET", "/api/orders/O1001").body, (json{{"order_no", "O1001"}, {"status", step.status}}));
    EXPECT_EQ(user()["credits"], step.credits) << "after status " << step.status;
  }
  EXPECT_EQ(user()["is_first_purchase_discount"], false);
  // This order is never completed, so it also serves as the unpaid row in the list below.
  EXPECT_EQ(call("POST", "/api/orders", {{"product_id", 1}, {"payment_method", 3}}).body["payable_amount"], 4900);

  const json orders = call("GET", "/api/orders?page_number=1&page_size=10").body;
  EXPECT_EQ(orders["total_count"], 2);
  EXPECT_FALSE(orders.contains("page_size"));
  // The list runs newest first: the unpaid second order is at index 0 and the paid O1001 at index
  // 1.
  EXPECT_EQ(orders["orders"][0]["paid_at"], nullptr);
  EXPECT_TRUE(orders["orders"][1]["paid_at"].is_string());
  EXPECT_EQ(call("GET", "/api/credits/ledger?page_number=1&page_size=10").body["entries"][0]["type"], "充值");
}

TEST_F(BillingRoutesTest, RefusesUnknownProductsOrdersAndCodes) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    json body;
    int status;
  } cases[] = {
      {"unknown product", "POST", "/api/orders", {{"product_id", 9}}, 400},
      {"unknown order", "GET", "/api/orders/O9", json(), 404},
      {"unknown code", "POST", "/api/credits/redemptions", {{"code", "NOPE"}}, 400},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.method, c.path, c.body).status, c.status) << c.name;
  // Replaced only after the table has run, since call() sends token_ every time; the refusals
  // above are therefore about the data and not the login.
  token_ = "at-unknown";
  EXPECT_EQ(call("GET", "/api/credits/ledger").status, 401);
}

TEST_F(BillingRoutesTest, ACodeCountsOnceAndPagesFollowTheQuery) {
  const Answer first = call("POST", "/api/credits/redemptions", {{"code", "GIFT-100"}});
  // 2000 + 100 = 2100. Whole objects are compared, so an extra member fails too.
  EXPECT_EQ(first.body, (json{{"redeemed_credits", 100}, {"credits", 2100}, {"balance", 2100}}));
  const Answer again = call("POST", "/api/credits/redemptions", {{"code", "GIFT-100"}});
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body["error"]["field"], "code");
  EXPECT_EQ(user()["total_credits"], 2100);

  // With the "bare" answer the redemption replies with an empty object, yet the records below must
  // still contain it.
  ASSERT_EQ(call("POST", "/__stub/billing", {{"redemption_answer", "bare"}}).status, 204);
  EXPECT_EQ(call("POST", "/api/credits/redemptions", {{"code", "GIFT-500"}}).body, json::object());
  const json records = call("GET", "/api/credits/redemptions?page_number=1&page_size=1").body;
  EXPECT_EQ(records["total_count"], 2);
  // A page of one holds just the newest record, while total_count covers both. The refused repeat
  // of GIFT-100 left no record.
  EXPECT_EQ(records["redemption_records"], (json{{{"code", "GIFT-500"}, {"credits", 500}}}));

  const json second = call("GET", "/api/credits/ledger?page_number=2&page_size=2").body;
  EXPECT_EQ(second["page_number"], 2);
  EXPECT_EQ(second["total_count"], 4);
  // Page 2 of size 2 over four entries holds the third and fourth, so index 1 is the last entry of
  // the ledger.
  EXPECT_EQ(second["entries"][1]["created_at"], "2026.03.01 09:05");
}

}  // namespace
}  // namespace dravnel::service_sim
