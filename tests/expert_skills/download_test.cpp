// Skill package URLs and downloads against the loopback service stand-in.
#include <gtest/gtest.h>

#include "expert_skills/download.h"
#include "skill_service.h"

namespace dravnel::expert_skills {
namespace {

using namespace std::chrono_literals;
using service_sim::ScriptedResponse;
using service_sim::SkillService;

TEST(SkillUrl, OnlyPlainHttpsUrlsAreFetched) {
  struct Case {
    const char* behaviour;
    std::string url;
    bool allow_loopback_http;
    std::string_view error;                   // empty: accepted
    std::optional<std::string> package_name;  // when accepted
  };
  const Case cases[] = {
      {"https with a query", "https://cdn.example.com/s/report-writer.zip?sig=1", false, "",
       "report-writer"},
      {"no .zip suffix", "https://cdn.example.com/s/tool", false, "", "tool"},
      {"no last segment", "https://cdn.example.com/", false, "", std::nullopt},
      {"only .zip", "https://cdn.example.com/.zip", false, "", std::nullopt},
      {"plain http", "http://cdn.example.com/a.zip", false, kUnsafeSkillUrl, {}},
      {"plain http to loopback when not allowed", "http://127.0.0.1/a.zip", false, kUnsafeSkillUrl, {}},
      {"plain http to loopback when allowed", "http://127.0.0.1:8080/a.zip", true, "", "a"},
      {"plain http elsewhere even when loopback is allowed", "http://cdn.example.com/a.zip", true,
       kUnsafeSkillUrl, {}},
      {"user name", "https://user@cdn.example.com/a.zip", false, kUnsafeSkillUrl, {}},
      {"password", "https://user:secret@cdn.example.com/a.zip", false, kUnsafeSkillUrl, {}},
      {"fragment", "https://cdn.example.com/a.zip#x", false, kUnsafeSkillUrl, {}},
      {"other scheme", "ftp://cdn.example.com/a.zip", false, kUnsafeSkillUrl, {}},
      {"file scheme", "file:///etc/passwd", false, kUnsafeSkillUrl, {}},
      {"not a URL", "report-writer.zip", false, kInvalidSkillUrl, {}},
      {"no host", "https://", false, kInvalidSkillUrl, {}},
  };
  for (const auto& c : cases) {
    auto url = check_skill_url(c.url, c.allow_loopback_http);
    if (c.error.empty()) {
      ASSERT_TRUE(url) << c.behaviour << ": " << url.error();
      EXPECT_EQ(url->package_name, c.package_name) << c.behaviour;
    } else {
      ASSERT_FALSE(url) << c.behaviour;
      EXPECT_EQ(url.error(), c.error) << c.behaviour;
    }
  }
}

DownloadSettings small_settings() {
  DownloadSettings settings;
  settings.timeout = 500ms;
  settings.max_package_bytes = 1000;
  settings.max_expert_download_bytes = 1500;
  settings.allow_loopback_http = true;
  return settings;
}

Result<std::string> fetch(const SkillService& service, const std::string& path,
                          std::uint64_t& downloaded) {
  auto client = TRY(SkillHttpClient::create(small_settings()));
  auto url = TRY(check_skill_url(service.url(path), true));
  return client->get(url, downloaded);
}

TEST(SkillDownload, AnswersAreCheckedBeforeTheBodyIsKept) {
  SkillService service;
  ASSERT_TRUE(service.start());
  struct Case {
    const char* behaviour;
    ScriptedResponse response;
    std::string_view error;  // empty: the body comes back
  };
  const std::string body(600, 'z');
  const Case cases[] = {
      {"plain answer with its length", {.body = body}, ""},
      {"redirect is not followed", {.status = 301, .location = service.url("/elsewhere")},
       "Skill download returned HTTP 301"},
      {"not found", {.status = 404}, "Skill download returned HTTP 404"},
      {"declared length above the limit", {.body = body, .declared_length = 1001},
       kPackageTooLarge},
      {"body above the limit without a declared length",
       {.body = std::string(1001, 'z'), .chunked = true}, kExpertDownloadTooLarge},
      {"no answer in time", {.body = body, .delay_before_headers = 1000ms}, kDownloadFailed},
      {"body stalls past the time limit",
       {.body = body, .chunked = true, .delay_after_first_half = 1000ms}, kDownloadInterrupted},
      {"connection ends before the declared length", {.body = body, .declared_length = 900},
       kDownloadInterrupted},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string path = "/skills/" + std::to_string(i) + ".zip";
    service.serve(path, c.response);
    std::uint64_t downloaded = 0;
    auto fetched = fetch(service, path, downloaded);
    if (c.error.empty()) {
      ASSERT_TRUE(fetched) << c.behaviour << ": " << fetched.error();
      EXPECT_EQ(*fetched, body) << c.behaviour;
    } else {
      ASSERT_FALSE(fetched) << c.behaviour;
      EXPECT_EQ(fetched.error(), c.error) << c.behaviour;
    }
  }
  EXPECT_EQ(service.request_count("/elsewhere"), 0);
}

TEST(SkillDownload, AllPackagesOfOneExpertShareOneBudget) {
  SkillService service;
  ASSERT_TRUE(service.start());
  service.serve("/a.zip", {.body = std::string(800, 'a')});
  std::uint64_t downloaded = 0;
  ASSERT_TRUE(fetch(service, "/a.zip", downloaded));
  auto second = fetch(service, "/a.zip", downloaded);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kExpertDownloadTooLarge);
}

TEST(SkillDownload, NoServerIsADownloadFailure) {
  int port = 0;
  {
    SkillService gone;
    ASSERT_TRUE(gone.start());
    port = gone.port();
  }
  auto client = SkillHttpClient::create(small_settings());
  ASSERT_TRUE(client);
  auto url = check_skill_url("http://127.0.0.1:" + std::to_string(port) + "/a.zip", true);
  ASSERT_TRUE(url);
  std::uint64_t downloaded = 0;
  auto fetched = (*client)->get(*url, downloaded);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), kDownloadFailed);
}

}  // namespace
}  // namespace dravnel::expert_skills
