// The stand-in service's account routes and shared controls, as the interface and the end-to-end
// tests rely on them: the code request's checks, sign-in with the test code, token rotation,
// expired access tokens, sign-out, and scripted faults in the service's error forms.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "account_routes.h"
#include "skill_service.h"
#include "stub_control.h"

namespace dravnel::service_sim {
namespace {

using nlohmann::json;

// gtest builds a new fixture for every test, so each one talks over real HTTP to a service and
// stub controls of its own.
class AccountRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The routes are added before the service starts to answer.
    add_account_routes(stub_);
    ASSERT_TRUE(service_.start());
  }

  // A status of 0 means no HTTP answer arrived at all.
  struct Answer {
    int status = 0;
    json body;
    std::string content_type;
  };

  // Sends one request on a fresh connection. A null body, the default and also what `{}` gives,
  // goes out as empty text, while json::object() sends "{}". Any method other than GET, DELETE or
  // PATCH is sent as POST, and an empty token leaves the Authorization header out.
  Answer call(const std::string& method, const std::string& path, const json& body = json(),
              const std::string& token = "") {
    httplib::Client client("127.0.0.1", service_.port());
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    const std::string text = body.is_null() ? "" : body.dump();
    httplib::Result result = method == "GET"      ? client.Get(path, headers)
                             : method == "DELETE" ? client.Delete(path, headers)
                             : method == "PATCH"  ? client.Patch(path, headers, text, "application/json")
                                                  : client.Post(path, headers, text, "application/json");
    if (!result) return {};
    // The last argument turns exceptions off: a body that is not JSON, such as an HTML page or the
    // empty one of a 204, becomes a discarded value instead of throwing.
    return {result->status, json::parse(result->body, nullptr, false),
            result->get_header_value("Content-Type")};
  }

  // Every call is a new sign-in and returns the body as it was at that moment; is_new_user is true
  // only for a number's first one.
  json sign_in(const std::string& phone = "13800000000") {
    return call("POST", "/api/auth/tokens", {{"mobile_phone", phone}, {"otp", "123456"}, {"channel", 1}}).body;
  }

  SkillService service_;
  // Built from service_'s server, so it must stay declared after service_; members are built in
  // this order and destroyed in reverse.
  StubControl stub_{service_.server()};
};

TEST_F(AccountRoutesTest, CodeRequestChecksNumberAndCaptcha) {
  struct Case {
    const char* name;
    json body;
    int status;
    const char* field;
  } cases[] = {
      {"valid", {{"mobile_phone", "13800000000"}, {"captcha_verify_param", "stub-verify:1"}}, 204, ""},
      {"second digit 2", {{"mobile_phone", "12800000000"}, {"captcha_verify_param", "stub-verify:1"}}, 400, "mobile_phone"},
      {"blank captcha", {{"mobile_phone", "13800000000"}, {"captcha_verify_param", "  "}}, 400, "captcha_verify_param"},
      {"captcha of another kind", {{"mobile_phone", "13800000000"}, {"captcha_verify_param", "real:1"}}, 400, "captcha_verify_param"},
  };
  // Each refused row differs from the valid one in a single value, so the field named in the error
  // can only come from that value.
  for (const auto& c : cases) {
    const Answer answer = call("POST", "/api/auth/otp", c.body);
    EXPECT_EQ(answer.status, c.status) << c.name;
    // Only refusals carry an error object; the accepted request answers 204, which has no body.
    if (c.status == 400) {
      EXPECT_EQ(answer.body["error"]["field"], c.field) << c.name;
    }
  }
}

TEST_F(AccountRoutesTest, SignInWithTheTestCodeOnlyAndAKnownReferral) {
  struct Case {
    const char* name;
    json body;
    int status;
    const char* field;
  } cases[] = {
      {"wrong code", {{"mobile_phone", "13800000000"}, {"otp", "000000"}}, 400, "otp"},
      {"unknown referral", {{"mobile_phone", "13800000000"}, {"otp", "123456"}, {"referral_code", "NOPE"}}, 400, "referral_code"},
      {"known referral", {{"mobile_phone", "13800000000"}, {"otp", "123456"}, {"referral_code", "ABC123"}}, 200, ""},
  };
  for (const auto& c : cases) {
    const Answer answer = call("POST", "/api/auth/tokens", c.body);
    EXPECT_EQ(answer.status, c.status) << c.name;
    if (c.status == 400) {
      EXPECT_EQ(answer.body["error"]["field"], c.field) << c.name;
      if (std::string(c.field) == "referral_code") {
        // The message itself has to mention the invitation code in Chinese, not just the field
        // name.
        EXPECT_NE(answer.body["error"]["message"].get<std::string>().find("邀请码"), std::string::npos);
      }
    }
  }
  // The known-referral row above has already signed this number in.
  EXPECT_FALSE(sign_in()["is_new_user"]) << "the second sign-in of a number is not a new user";
}

// Follows three generations of tokens: refreshing replaces the first pair, expiry ends the second
// access token, and sign-out ends the third pair.
TEST_F(AccountRoutesTest, TokensRotateAndExpire) {
  const json first = sign_in();
  EXPECT_EQ(first["sdk_access_key"], "stub-sdk-key");
  EXPECT_TRUE(first["is_new_user"]);
  const std::string access = first["access_token"];
  EXPECT_EQ(call("GET", "/api/users", {}, access).body["api_key"], "stub-model-key");

  const json second = call("POST", "/api/auth/tokens/refresh", {{"refresh_token", first["refresh_token"]}}).body;
  EXPECT_NE(second["access_token"], first["access_token"]);
  EXPECT_EQ(call("POST", "/api/auth/tokens/refresh", {{"refresh_token", first["refresh_token"]}}).status, 401)
      << "the old refresh token is dead after rotation";

  // Only access tokens expire here. The second refresh token keeps working, which is how a client
  // recovers from the 401 below.
  ASSERT_EQ(call("POST", "/__stub/tokens/expire-access", json::object()).status, 204);
  const Answer expired = call("GET", "/api/users", {}, second["access_token"]);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.body["error"]["code"], "UNAUTHORIZED");
  const json third = call("POST", "/api/auth/tokens/refresh", {{"refresh_token", second["refresh_token"]}}).body;
  EXPECT_EQ(call("GET", "/api/users", {}, third["access_token"]).status, 200);

  // Signing out with the access token also ends the refresh token issued with it, as the last
  // check shows.
  EXPECT_EQ(call("DELETE", "/api/auth/tokens", {}, third["access_token"]).status, 204);
  EXPECT_EQ(call("GET", "/api/users", {}, third["access_token"]).status, 401);
  EXPECT_EQ(call("POST", "/api/auth/tokens/refresh", {{"refresh_token", third["refresh_token"]}}).status, 401);
}

TEST_F(AccountRoutesTest, TheExpertFeatureIsAcknowledgedOnceSignedIn) {
  EXPECT_EQ(call("POST", "/api/users/expert-feature-confirmation", json::object()).status, 401);
  // Still false, so the refused call above changed nothing.
  EXPECT_EQ(sign_in()["expert_feature_confirmed"], false);
  const Answer confirmed = call("POST", "/api/users/expert-feature-confirmation", json::object(), sign_in()["access_token"]);
  EXPECT_EQ(confirmed.status, 200);
  EXPECT_EQ(confirmed.body, (json{{"confirmed", true}}));
  EXPECT_EQ(sign_in()["expert_feature_confirmed"], true) << "the next sign-in carries it";
}

TEST_F(AccountRoutesTest, BlankKeysForTheNextReads) {
  const std::string access = sign_in()["access_token"];
  // The count goes down with each read of the user: two blank keys, then the real one on the
  // third.
  ASSERT_EQ(call("POST", "/__stub/state", {{"api_key_blank_reads", 2}}).status, 204);
  EXPECT_EQ(call("GET", "/api/users", {}, access).body["api_key"], "");
  EXPECT_EQ(call("GET", "/api/users", {}, access).body["api_key"], "");
  EXPECT_EQ(call("GET", "/api/users", {}, access).body["api_key"], "stub-model-key");
}

TEST_F(AccountRoutesTest, FaultsAnswerInTheGivenFormForTheGivenCount) {
  struct Case {
    const char* name;
    json fault;
    int status;
    // The first two rows set no content type in the fault and expect JSON by default.
    std::string content_type;
  } cases[] = {
      {"error text", {{"status", 400}, {"body", {{"error", "x"}}}}, 400, "application/json"},
      {"top-level message", {{"status", 409}, {"body", {{"message", "m"}, {"code", "C"}}}}, 409, "application/json"},
      {"HTML page", {{"status", 502}, {"body", "<html>bad gateway</html>"}, {"content_type", "text/html"}}, 502, "text/html"},
  };
  for (const auto& c : cases) {
    // Copied because the rows are const here; the target and the count are the same for every row.
    json fault = c.fault;
    fault["method"] = "POST";
    fault["path"] = "/api/auth/otp";
    fault["times"] = 2;
    ASSERT_EQ(call("POST", "/__stub/fault", fault).status, 204) << c.name;
    // A valid request, which would get 204 by itself, so any other status comes from the fault.
    const json body = {{"mobile_phone", "13800000000"}, {"captcha_verify_param", "stub-verify:1"}};
    for (int i = 0; i < 2; ++i) {
      const Answer answer = call("POST", "/api/auth/otp", body);
      EXPECT_EQ(answer.status, c.status) << c.name;
      EXPECT_EQ(answer.content_type, c.content_type) << c.name;
    }
    EXPECT_EQ(call("POST", "/api/auth/otp", body).status, 204) << c.name << ": spent after two";
  }
  // Three rows of two faulted requests and one normal one make 9: answers given by a fault count
  // too, while calls to the control routes do not count towards this path.
  EXPECT_EQ(stub_.count("POST", "/api/auth/otp"), 9);
  ASSERT_EQ(call("POST", "/__stub/reset", json::object()).status, 204);
  EXPECT_EQ(stub_.count("POST", "/api/auth/otp"), 0);
}

TEST_F(AccountRoutesTest, CaptchaScriptModesAndHelpPicture) {
  httplib::Client client("127.0.0.1", service_.port());
  auto ok = client.Get("/captcha/captcha.js");
  ASSERT_TRUE(ok);
  EXPECT_NE(ok->body.find("window.initAliyunCaptcha"), std::string::npos);
  EXPECT_NE(ok->body.find("var mode = \"ok\""), std::string::npos);
  auto error = client.Get("/captcha/captcha.js?mode=error");
  EXPECT_NE(error->body.find("var mode = \"error\""), std::string::npos);
  // %22 decodes to a double quote. Copied into the script as it is, it would close the mode string
  // and turn the rest into code, so an unknown mode must fall back to "ok".
  auto odd = client.Get("/captcha/captcha.js?mode=%22;alert(1)//");
  EXPECT_NE(odd->body.find("var mode = \"ok\""), std::string::npos) << "unknown modes are not echoed";
  auto picture = client.Get("/common/assets/images/dravnel_qrcode.png");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->get_header_value("Content-Type"), "image/png");
  // A PNG starts with a non-text byte, so the letters begin at offset 1.
  EXPECT_EQ(picture->body.substr(1, 3), "PNG");
}

TEST_F(AccountRoutesTest, AvatarUploadTakesPicturesOfSignedInUsersAndServesThemBack) {
  const std::string access = sign_in()["access_token"];
  httplib::Client client("127.0.0.1", service_.port());
  // The eight-byte PNG signature and some filler. It does not decode as a picture, yet the upload
  // below accepts it, so tests need no real image.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  auto post = [&](const std::string& content, const std::string& token) {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    // File name and declared type are the same for every upload, so the SVG row is refused for its
    // content and not for what it claims to be.
    httplib::MultipartFormDataItems items = {{"avatar", content, "avatar.png", "image/png"}};
    return client.Post("/api/upload/image", headers, items);
  };
  struct Case {
    const char* name;
    std::string content;
    std::string token;
    int status;
  } refused[] = {
      {"no session", png, "", 401},
      {"not a picture", "<svg onload=alert(1)>", access, 400},
      {"too large", png + std::string(5 * 1024 * 1024, 'x'), access, 413},
  };
  // The oversized row begins with the valid signature and comes to 12 bytes more than 5 MiB, so
  // its size is what gets it refused.
  for (const auto& c : refused) {
    auto answer = post(c.content, c.token);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
  }

  auto answer = post(png, access);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  const std::string url = json::parse(answer->body)["avatar_url"];
  const std::string prefix = "http://127.0.0.1:" + std::to_string(service_.port()) + "/uploads/avatars/";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  // The service returns an absolute address, while the client is already bound to the host and
  // wants only the path.
  auto picture = client.Get(url.substr(url.find("/uploads/")));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(picture->body, png);

  // Uploading only stores the picture; this request puts its address on the account, and the read
  // below shows that both values were kept.
  EXPECT_EQ(call("PATCH", "/api/users", {{"avatar_url", url}, {"username", "新名字"}}, access).status, 204);
  const json user = call("GET", "/api/users", {}, access).body;
  EXPECT_EQ(user["avatar_url"], url);
  EXPECT_EQ(user["username"], "新名字");
  // An empty name is refused, although a PATCH may leave fields out.
  EXPECT_EQ(call("PATCH", "/api/users", {{"username", ""}}, access).status, 400);
}

}  // namespace
}  // namespace dravnel::service_sim
