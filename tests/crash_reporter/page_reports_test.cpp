/*
 * Exercises the route a page's report takes: envelope text is checked for its form, then passed to
 * a send function, and breadcrumbs are kept in a bounded list. The client gets its sender and its
 * breadcrumb hook as callables, so the tests pass null where nothing is sent. The last test joins
 * the real upload to an HTTP server on loopback and looks at what arrived.
 */
#include "crash_reporter/page_reports.h"

#include <httplib.h>

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crash_reporter/crash_reporter.h"

namespace dravnel::crash_reporter {
namespace {

TEST(PageEnvelope, OnlyWellFormedEnvelopesPass) {
  // A declared length counts payload bytes, line feeds included: "a\nb\nc" is 5 bytes, so the
  // reader must take all three lines before it looks for the next item header. A length of 50 over
  // a short payload runs past the end and fails.
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"{\"event_id\":\"1\"}\n{\"type\":\"event\"}\n{\"message\":\"x\"}\n", true},
      {"{}\n{\"type\":\"event\"}\n{}", true},
      {"{}\n{\"type\":\"attachment\",\"length\":5}\na\nb\nc\n{\"type\":\"event\"}\n{}\n", true},
      {"{}\n{\"type\":\"attachment\",\"length\":50}\nshort\n", false},
      {"{}\n", false},
      {"", false},
      {"[]\n{\"type\":\"event\"}\n{}\n", false},
      {"{}\n{\"kind\":\"event\"}\n{}\n", false},
      {"{}\n{\"type\":\"\"}\n{}\n", false},
      {"{}\nnot json\n{}\n", false},
      {"{}\n{\"type\":\"event\",\"length\":-1}\n{}\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_envelope(c.text).has_value(), c.valid) << c.text;
}

TEST(PageReportClient, KeepsTheNewestBreadcrumbsOnly) {
  // With room for 3, adding messages 0 to 4 pushes out 0 and 1 and leaves 2, 3, 4, oldest first.
  PageReportClient client(nullptr, 3);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.add_breadcrumb({{"message", i}}));
  EXPECT_EQ(client.breadcrumbs(),
            (std::vector<Json>{{{"message", 2}}, {{"message", 3}}, {{"message", 4}}}));
}

// Kept breadcrumbs go on to the reporter process too (so native crash reports carry them);
// refused ones go nowhere.
TEST(PageReportClient, HandsEachKeptBreadcrumbOn) {
  std::vector<std::string> handed;
  PageReportClient client(nullptr, 3, [&](const std::string& crumb) { handed.push_back(crumb); });
  ASSERT_TRUE(client.add_breadcrumb({{"message", "a"}}));
  EXPECT_FALSE(client.add_breadcrumb("text"));
  // The message alone fills the limit, so the JSON around it takes the crumb over.
  EXPECT_FALSE(client.add_breadcrumb({{"message", std::string(kMaxBreadcrumbBytes, 'x')}}));
  EXPECT_EQ(handed, std::vector<std::string>{R"({"message":"a"})"});
}

TEST(PageReportClient, EnvelopeReachesTheCollectorOnLoopback) {
  httplib::Server collector;
  std::vector<std::string> bodies;
  std::string type;
  collector.Post("/api/3/envelope/", [&](const httplib::Request& req, httplib::Response& res) {
    bodies.push_back(req.body);
    type = req.get_header_value("Content-Type");
    res.status = 200;
  });
  // Binding comes before the thread starts because the settings URL below needs the port the
  // system picked.
  const int port = collector.bind_to_any_port("127.0.0.1");
  std::thread server([&] { collector.listen_after_bind(); });

  auto settings = crash_client_settings(
      fmt::format("http://0123456789abcdef0123456789abcdef@127.0.0.1:{}/3", port), "dravnel@0.11.1",
      [](std::string_view) { return std::nullopt; });
  ASSERT_TRUE(settings);
  PageReportClient client([&](const std::string& envelope) { return upload_envelope(*settings, envelope); });
  const std::string envelope = "{}\n{\"type\":\"event\"}\n{\"message\":\"page\"}\n";
  EXPECT_TRUE(client.send_envelope(envelope));
  EXPECT_FALSE(client.send_envelope("{}\n"));
  // The handler fills bodies and type on the server's side without a lock, so they are read only
  // after the join.
  collector.stop();
  server.join();
  EXPECT_EQ(bodies, std::vector<std::string>{envelope});
  EXPECT_EQ(type, "application/x-sentry-envelope");
}

}  // namespace
}  // namespace dravnel::crash_reporter
