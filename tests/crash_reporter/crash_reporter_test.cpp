#include "crash_reporter/crash_reporter.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "support/temp_dir.h"
#include "utils/json.h"

namespace dravnel::crash_reporter {
namespace {

TEST(CrashDsn, ParsesKeyHostAndProject) {
  auto dsn = parse_dsn("https://0123456789abcdef0123456789abcdef@crash.example.test:8443/3");
  ASSERT_TRUE(dsn) << dsn.error();
  EXPECT_EQ(dsn->public_key, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(dsn->host, "crash.example.test:8443");
  EXPECT_EQ(dsn->project, "3");
  EXPECT_EQ(dsn->store_url(), "https://crash.example.test:8443/api/3/store/");
  for (const char* bad : {"", "not a dsn", "ftp://ab@h/3", "https://h/3", "https://zz@h/3",
                          "https://ab@/3", "https://ab@h/", "https://ab@h/x"}) {
    auto r = parse_dsn(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), kInvalidDsn);
  }
  EXPECT_TRUE(parse_dsn(kBuiltInDsn));
}

TEST(CrashClientSettings, EnvironmentOverrides) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool enabled;
    bool verify;
    std::optional<std::string> https_proxy;
  };
  const std::vector<Case> cases = {
      {"defaults", {}, true, true, std::nullopt},
      {"exact false turns certificate checks off", {{"DRAVNEL_CRASH_SSL_VERIFY", "false"}}, true, false, std::nullopt},
      {"FALSE keeps them on", {{"DRAVNEL_CRASH_SSL_VERIFY", "FALSE"}}, true, true, std::nullopt},
      {"0 keeps them on", {{"DRAVNEL_CRASH_SSL_VERIFY", "0"}}, true, true, std::nullopt},
      {"empty environment DSN disables", {{"DRAVNEL_CRASH_DSN", ""}}, false, true, std::nullopt},
      {"invalid environment DSN disables", {{"DRAVNEL_CRASH_DSN", "nonsense"}}, false, true, std::nullopt},
      {"HTTPS proxy falls back to the HTTP proxy", {{"HTTP_PROXY", "http://p:1"}}, true, true, "http://p:1"},
      {"HTTPS proxy of its own", {{"HTTP_PROXY", "http://p:1"}, {"HTTPS_PROXY", "http://q:2"}}, true, true, "http://q:2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = crash_client_settings(kBuiltInDsn, "dravnel@0.11.1", [&](std::string_view k) -> std::optional<std::string> {
      auto it = c.env.find(std::string(k));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->dsn.has_value(), c.enabled);
    EXPECT_EQ(settings->verify_certificates, c.verify);
    EXPECT_EQ(settings->https_proxy, c.https_proxy);
    EXPECT_EQ(settings->release, "dravnel@0.11.1");
  }
  auto broken = crash_client_settings("https://nope", "r", [](std::string_view) { return std::nullopt; });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), kInvalidDsn);
}

TEST(CrashReporting, ACrashingProcessLeavesAPrivateReportThatIsUploaded) {
  testing::TempDir dir;
  httplib::Server service;
  std::vector<std::string> bodies;
  std::string auth;
  service.Post("/api/3/store/", [&](const httplib::Request& req, httplib::Response& res) {
    bodies.push_back(req.body);
    auth = req.get_header_value("X-Crash-Auth");
    res.status = 200;
  });
  std::vector<Json> sessions;
  service.Post("/api/3/session/", [&](const httplib::Request& req, httplib::Response& res) {
    sessions.push_back(Json::parse(req.body));
    res.status = 200;
  });
  const int port = service.bind_to_any_port("127.0.0.1");
  std::thread server([&] { service.listen_after_bind(); });

  auto settings = crash_client_settings(
      fmt::format("http://0123456789abcdef0123456789abcdef@127.0.0.1:{}/3", port), "dravnel@0.11.1",
      [](std::string_view) { return std::nullopt; });
  ASSERT_TRUE(settings);

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pair[0]);
    install_crash_handler(pair[1]);
    volatile int* nowhere = nullptr;
    *nowhere = 1;  // SIGSEGV
    ::_exit(0);
  }
  ::close(pair[1]);
  const auto crashes = dir / "Crashes";
  const auto session = new_crash_session(1'700'000'000'000);
  bool opening = true;
  const std::size_t received = serve_crash_reports(
      pair[0], crashes, *settings,
      [&](const std::string& report) { return upload_crash_report(*settings, report); },
      [&](SessionStatus status) {
        const bool init = std::exchange(opening, false);
        EXPECT_TRUE(upload_session_update(
            *settings, session_update_json(session, status, init, 1'700'000'002'500, *settings)));
      });
  ::close(pair[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  service.stop();
  server.join();

  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
  ASSERT_EQ(received, 1u);
  struct stat st {};
  ASSERT_EQ(::stat(crashes.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(crashes), {});
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto report = Json::parse(testing::read_file(files[0]));
  EXPECT_EQ(report["signal"]["name"], "SIGSEGV");
  EXPECT_EQ(report["release"], "dravnel@0.11.1");
  EXPECT_GT(report["frames"].size(), 0u);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(Json::parse(bodies[0]), report);
  EXPECT_NE(auth.find("key=0123456789abcdef0123456789abcdef"), std::string::npos);

  // The run's session opened as reporting began and closed as crashed.
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0]["status"], "ok");
  EXPECT_EQ(sessions[0]["init"], true);
  EXPECT_EQ(sessions[1]["status"], "crashed");
  EXPECT_EQ(sessions[1]["init"], false);
  EXPECT_EQ(sessions[1]["errors"], 1);
  EXPECT_EQ(sessions[1]["sid"], sessions[0]["sid"]);
  EXPECT_EQ(sessions[1]["started"], "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(sessions[1]["duration"], 2.5);
  EXPECT_EQ(sessions[1]["attrs"], (Json{{"release", "dravnel@0.11.1"}, {"environment", "production"}}));
}

TEST(CrashReporting, TheReporterEndsWhenItsParentIsGone) {
  testing::TempDir dir;
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ::close(pair[1]);  // the parent's end closes as the parent ends
  CrashClientSettings settings;
  std::vector<SessionStatus> session;
  EXPECT_EQ(serve_crash_reports(pair[0], dir / "Crashes", settings, nullptr,
                                [&](SessionStatus status) { session.push_back(status); }),
            0u);
  ::close(pair[0]);
  EXPECT_FALSE(std::filesystem::exists(dir / "Crashes"));
  EXPECT_EQ(session, (std::vector<SessionStatus>{SessionStatus::Ok, SessionStatus::Exited}));
}

}  // namespace
}  // namespace dravnel::crash_reporter
