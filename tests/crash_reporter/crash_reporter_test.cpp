/*
 * Exercises crash reporting from reading the collector's address to the uploaded event. Settings
 * are built from a configured address and an environment lookup, then used directly or handed to
 * the reporter as a tagged message. The reporter reads one end of a socket pair, where breadcrumbs
 * and crash records arrive as separate messages, writes each report to disk and passes it to an
 * upload callback, while a second callback follows the session's status. The larger tests use real
 * processes, threads and a local HTTP server, so the order of closing sockets, stopping and
 * joining matters.
 */
#include "crash_reporter/crash_reporter.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <map>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "support/temp_dir.h"
#include "utils/json.h"

namespace dravnel::crash_reporter {
namespace {

// Key, host and project in the accepted form. It serves as the configured address that the
// environment cases override, and must itself parse.
constexpr std::string_view kConfiguredDsn = "https://5f0c1e9a7b3d4c2e8a6f9b1d3e5c7a90@crash.example.test/3";

TEST(CrashDsn, ParsesKeyHostAndProject) {
  // The port stays part of the host, so it reappears in the store URL, while the key is left out
  // of that URL.
  auto dsn = parse_dsn("https://0123456789abcdef0123456789abcdef@crash.example.test:8443/3");
  ASSERT_TRUE(dsn) << dsn.error();
  EXPECT_EQ(dsn->public_key, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(dsn->host, "crash.example.test:8443");
  EXPECT_EQ(dsn->project, "3");
  EXPECT_EQ(dsn->store_url(), "https://crash.example.test:8443/api/3/store/");
  // The later entries each break one part: a scheme other than http or https, no key, a key that
  // is not hex, an empty host, an empty project and a project that is not a number. All give the
  // same error.
  for (const char* bad : {"", "not a dsn", "ftp://ab@h/3", "https://h/3", "https://zz@h/3",
                          "https://ab@/3", "https://ab@h/", "https://ab@h/x"}) {
    auto r = parse_dsn(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), kInvalidDsn);
  }
  EXPECT_TRUE(parse_dsn(kConfiguredDsn));
}

TEST(CrashClientSettings, EnvironmentOverrides) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool enabled;
    bool verify;
    std::optional<std::string> https_proxy;
    // A default, so only the cases about a deployment without an address need to name it.
    std::string_view configured = kConfiguredDsn;
  };
  // Certificate checks go off only for the exact text "false"; any other value leaves them on. An
  // address in the environment replaces the configured one even when it is unusable, so "nonsense"
  // turns reporting off and does not fall back to the configured address.
  const std::vector<Case> cases = {
      {"defaults", {}, true, true, std::nullopt},
      {"exact false turns certificate checks off", {{"DRAVNEL_CRASH_SSL_VERIFY", "false"}}, true, false, std::nullopt},
      {"FALSE keeps them on", {{"DRAVNEL_CRASH_SSL_VERIFY", "FALSE"}}, true, true, std::nullopt},
      {"0 keeps them on", {{"DRAVNEL_CRASH_SSL_VERIFY", "0"}}, true, true, std::nullopt},
      {"empty environment DSN disables", {{"DRAVNEL_CRASH_DSN", ""}}, false, true, std::nullopt},
      {"invalid environment DSN disables", {{"DRAVNEL_CRASH_DSN", "nonsense"}}, false, true, std::nullopt},
      {"HTTPS proxy falls back to the HTTP proxy", {{"HTTP_PROXY", "http://p:1"}}, true, true, "http://p:1"},
      {"HTTPS proxy of its own", {{"HTTP_PROXY", "http://p:1"}, {"HTTPS_PROXY", "http://q:2"}}, true, true, "http://q:2"},
      {"a deployment without an address reports nowhere", {}, false, true, std::nullopt, ""},
      {"the environment names a collector to a deployment without one",
       {{"DRAVNEL_CRASH_DSN", "http://ab12@127.0.0.1:9/3"}}, true, true, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lookup is passed in, so the cases do not depend on the real environment. It keeps unset
    // (std::nullopt) apart from set but empty, which matters for the address: unset keeps the
    // configured one, empty disables reporting.
    auto settings = crash_client_settings(c.configured, "dravnel@0.11.1", [&](std::string_view k) -> std::optional<std::string> {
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
  // A malformed configured address fails the whole call, whereas a malformed one from the
  // environment only disables reporting. An empty configured address is neither: it means there is
  // none.
  auto broken = crash_client_settings("https://nope", "r", [](std::string_view) { return std::nullopt; });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), kInvalidDsn);
}

TEST(CrashReporting, ACrashingProcessLeavesAPrivateReportThatIsUploaded) {
  testing::TempDir dir;
  httplib::Server service;
  // Filled by the server's handlers on other threads and read by the test only after the server is
  // stopped and joined, which is why there is no lock.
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
  // Bound before the thread starts, because the settings below need the port number.
  const int port = service.bind_to_any_port("127.0.0.1");
  std::thread server([&] { service.listen_after_bind(); });

  auto settings = crash_client_settings(
      fmt::format("http://0123456789abcdef0123456789abcdef@127.0.0.1:{}/3", port), "dravnel@0.11.1",
      [](std::string_view) { return std::nullopt; });
  ASSERT_TRUE(settings);

  int pair[2];
  // SOCK_SEQPACKET keeps message boundaries, so each send arrives as one breadcrumb or one crash
  // record and needs no framing of its own.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  // The child plays the application and crashes; the parent plays the reporter. Each closes the
  // end it does not use. With the parent's copy gone, the child holds the only other end, and its
  // death ends the connection.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pair[0]);
    install_crash_handler(pair[1]);
    // The page's breadcrumbs reach the reporter before the crash; a malformed one is dropped.
    (void)hand_over_breadcrumb(R"({"category":"ui.click","message":"send"})");
    (void)hand_over_breadcrumb("not json");
    (void)hand_over_breadcrumb(R"({"category":"navigation","message":"settings"})");
    // volatile keeps the compiler from dropping the write. The _exit after it stops the child from
    // running on into the parent's half of the test should the write not kill it.
    volatile int* nowhere = nullptr;
    *nowhere = 1;  // SIGSEGV
    ::_exit(0);
  }
  ::close(pair[1]);
  const auto crashes = dir / "Crashes";
  // Fixed start time in milliseconds. The updates below use a time 2500 ms later, which is where
  // the expected duration of 2.5 seconds comes from.
  const auto session = new_crash_session(1'700'000'000'000);
  bool opening = true;
  // Runs on this thread and blocks until the connection is over, calling both callbacks meanwhile.
  // The server therefore has to be listening on its own thread by now.
  const std::size_t received = serve_crash_reports(
      pair[0], crashes, *settings,
      [&](const std::string& report) { return upload_crash_report(*settings, report); },
      [&](SessionStatus status) {
        // True for the first update only: exchange returns the old value and leaves false for the
        // updates that follow.
        const bool init = std::exchange(opening, false);
        EXPECT_TRUE(upload_session_update(
            *settings, session_update_json(session, status, init, 1'700'000'002'500, *settings)));
      });
  ::close(pair[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Stop has to come before join, since the thread stays in its listening loop until told to end.
  service.stop();
  server.join();

  // Handling the crash must not hide it: the process still dies of the original signal, so whoever
  // waits for it sees the real cause.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
  ASSERT_EQ(received, 1u);
  struct stat st {};
  ASSERT_EQ(::stat(crashes.c_str(), &st), 0);
  // The mask drops the file type bits. The folder and the report below are open to their owner
  // alone, since a report carries details of the process.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(crashes), {});
  // ASSERT, because files[0] is read next and would be out of range in an empty folder.
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto report = Json::parse(testing::read_file(files[0]));
  EXPECT_EQ(report["signal"]["name"], "SIGSEGV");
  EXPECT_EQ(report["release"], "dravnel@0.11.1");
  EXPECT_GT(report["frames"].size(), 0u);
  // The malformed message between the two leaves no gap, and the order of arrival is kept.
  EXPECT_EQ(report["breadcrumbs"], Json::parse(R"([{"category":"ui.click","message":"send"},
                                                   {"category":"navigation","message":"settings"}])"));
  EXPECT_FALSE(report.contains("tags")) << "no process kind given";
  ASSERT_EQ(bodies.size(), 1u);
  // What was uploaded and what stays on disk are the same report, compared as JSON so that
  // formatting does not matter.
  EXPECT_EQ(Json::parse(bodies[0]), report);
  EXPECT_NE(auth.find("key=0123456789abcdef0123456789abcdef"), std::string::npos);

  // The run's session opened as reporting began and closed as crashed.
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0]["status"], "ok");
  EXPECT_EQ(sessions[0]["init"], true);
  EXPECT_EQ(sessions[1]["status"], "crashed");
  EXPECT_EQ(sessions[1]["init"], false);
  EXPECT_EQ(sessions[1]["errors"], 1);
  // Both updates carry the same id, which is what lets the second one close the session that the
  // first one opened.
  EXPECT_EQ(sessions[1]["sid"], sessions[0]["sid"]);
  EXPECT_EQ(sessions[1]["started"], "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(sessions[1]["duration"], 2.5);
  EXPECT_EQ(sessions[1]["attrs"], (Json{{"release", "dravnel@0.11.1"}, {"environment", "production"}}));
}

TEST(CrashReporting, TheReporterEndsWhenItsParentIsGone) {
  testing::TempDir dir;
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  ::close(pair[1]);  // the parent's end closes as the parent ends
  CrashClientSettings settings;
  std::vector<SessionStatus> session;
  // The other end is already closed, so the call returns at once with no report. The upload
  // callback can be null because no record arrives to need it.
  EXPECT_EQ(serve_crash_reports(pair[0], dir / "Crashes", settings, nullptr,
                                [&](SessionStatus status) { session.push_back(status); }),
            0u);
  ::close(pair[0]);
  // The folder is made only when there is a report to store, so a run without a crash leaves
  // nothing behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "Crashes"));
  // A connection that ends without a crash record closes the session as exited, not as crashed.
  EXPECT_EQ(session, (std::vector<SessionStatus>{SessionStatus::Ok, SessionStatus::Exited}));
}

// A parent that is gone while its end of the socket stays open (a child it forked holds it) is
// noticed once nothing arrived for the stale time-out.
TEST(CrashReporting, TheReporterEndsWhenItsParentIsGoneButTheSocketStaysOpen) {
  testing::TempDir dir;
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  int asked = 0;
  const auto started = std::chrono::steady_clock::now();
  // Both ends stay open in this process, so the end of the connection cannot be what stops the
  // loop. Each 20 ms of silence leads to one question about the parent: two answers say alive, the
  // third says gone, so it ends after about 60 ms.
  EXPECT_EQ(serve_crash_reports(pair[0], dir / "Crashes", CrashClientSettings{}, nullptr, nullptr,
                                {.stale_timeout = std::chrono::milliseconds(20),
                                 .parent_alive = [&] { return ++asked < 3; }}),
            0u);
  EXPECT_EQ(asked, 3);
  // A loose limit, far above the expected 60 ms, so a slow machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ::close(pair[0]);
  ::close(pair[1]);
}

// The reporter process's side of the start: it says it is ready, takes the application's crash
// client settings and tags its reports with its own process kind; an application that never
// hands the settings over is not waited for past the connect time-out.
TEST(CrashReporting, TheReporterTakesItsSettingsFromTheApplicationAndTagsItsEvents) {
  // Becomes the cache folder through XDG_CACHE_HOME, so the reporter writes its files below it and
  // not in the user's own cache.
  testing::TempDir dir;
  ::setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
  // Runs the reporter on a thread of this process, handing it the descriptor number in its
  // argument as "fd:N". The future gives its exit code, and get() also waits for it to finish.
  const auto run = [](int fd, std::chrono::milliseconds connect_timeout) {
    return std::async(std::launch::async, [fd, connect_timeout] {
      return run_crash_reporter({"dravnel", fmt::format("{}=fd:{}", kReporterArgument, fd)}, connect_timeout,
                                std::chrono::milliseconds(50));
    });
  };
  // One recv takes one whole message, given a buffer of the largest permitted size. A closed
  // socket or an error gives an empty string, which then fails the comparison with the ready tag.
  auto receive = [](int fd) {
    std::string message(kMaxMessageBytes, '\0');
    const ssize_t got = ::recv(fd, message.data(), message.size(), 0);
    message.resize(got > 0 ? std::size_t(got) : 0);
    return message;
  };
  {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    // pair[0] stays open until after get(), so the time-out of 100 ms is what ends the reporter,
    // not a closed connection.
    auto reporter = run(pair[1], std::chrono::milliseconds(100));
    EXPECT_EQ(receive(pair[0]), kReadyTag);
    EXPECT_EQ(reporter.get(), 0) << "no settings: ends after the connect time-out";
    ::close(pair[0]);
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  // The long time-out is only an upper bound: the settings are sent as soon as the ready message
  // is in, and waiting ends with them.
  auto reporter = run(pair[1], std::chrono::seconds(10));
  EXPECT_EQ(receive(pair[0]), kReadyTag);
  CrashClientSettings settings;  // no address: the report stays on disk
  settings.release = "dravnel@9.9.9";
  // The tag at the front marks the message as settings; crash records below are sent without one.
  // The settings must go first, since the report takes its release from them.
  const std::string message = std::string(kSettingsTag) + settings_message_text(settings);
  ASSERT_EQ(::send(pair[0], message.data(), message.size(), 0), ssize_t(message.size()));
  CrashRecord record;
  record.signal = SIGABRT;
  record.pid = 42;
  record.time_ms = 1;
  // Sent as the raw bytes of the struct, so the sender and the reporter have to be built with the
  // same layout.
  ASSERT_EQ(::send(pair[0], &record, sizeof record, 0), ssize_t(sizeof record));
  ::close(pair[0]);
  // Waits for the reporter to finish after the socket is closed, so the report is complete on disk
  // before it is read below.
  EXPECT_EQ(reporter.get(), 0);
  ::unsetenv("XDG_CACHE_HOME");

  // The file name is made of the record's time and process id, here 1 and 42.
  const auto report = Json::parse(testing::read_file(dir / "cn.dravnel/Crashes/crash-1-42.json"));
  EXPECT_EQ(report["release"], "dravnel@9.9.9");
  EXPECT_EQ(report["tags"], (Json{{"process", kReporterProcessKind}}));
}

TEST(CrashClientSettings, HandedOverIntact) {
  // Only HTTP_PROXY is answered, so the HTTPS proxy in these settings is the fallback value. The
  // message has to carry the values as resolved, because reading it back consults no environment.
  auto settings = crash_client_settings(
      kConfiguredDsn, "dravnel@0.11.1", [](std::string_view k) -> std::optional<std::string> {
        if (k == "HTTP_PROXY") return "http://p:1";
        if (k == "DRAVNEL_CRASH_SSL_VERIFY") return "false";
        return std::nullopt;
      });
  ASSERT_TRUE(settings);
  auto back = read_settings_message(settings_message_text(*settings));
  ASSERT_TRUE(back) << back.error();
  // Comparing the texts covers each field that the message holds. The address is checked again
  // against its source below, since a field left out of the message would be absent from both
  // texts and go unnoticed.
  EXPECT_EQ(settings_message_text(*back), settings_message_text(*settings));
  EXPECT_EQ(back->dsn->text(), kConfiguredDsn);
  // An unusable address in a message is an error and does not quietly disable reporting, as it
  // would when it came from the environment.
  EXPECT_FALSE(read_settings_message(R"({"dsn":"nonsense"})"));
}

}  // namespace
}  // namespace dravnel::crash_reporter
