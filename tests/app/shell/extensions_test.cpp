/*
 * Sends commands by name with JSON arguments through a bridge router and compares the answers with
 * what the recording fakes saw. The Extensions helper builds the context, the router with its
 * access check and the core extensions, and turns the router's callback into a plain return value.
 * A refused opener call is checked by its error text and by nothing having reached the opener. The
 * tests for page origins, shortcuts and assets call their functions directly, without a router.
 * The log test also swaps the process-wide log sink and takes it out again.
 */
#include "app/shell/extensions.h"

#include <gtest/gtest.h>

#include <future>

#include "app/shell/page_origin.h"
#include "config/app_context.h"
#include "platform/memory/recording_event_sink.h"
#include "platform/memory/recording_opener.h"
#include "support/temp_dir.h"
#include "utils/log.h"
#include "utils/log_memory.h"

namespace dravnel::app::shell {
namespace {
using namespace std::chrono_literals;

// The core extensions on a router that admits every listed command, with recording fakes.
class Extensions {
 public:
  // The context comes first because the router's access check is made from it. The fakes are
  // created by their member initialisers before this body runs, so deps shares the same objects
  // the tests later inspect.
  Extensions() : context(config::build_context()), router(nullptr, make_access_check(context)) {
    ExtensionDeps deps;
    deps.events = events;
    deps.opener = opener;
    deps.scopes = make_scope_checks(context);
    deps.app_name = "Dravnel";
    deps.app_version = "0.11.1";
    deps.app_identifier = "cn.dravnel";
    // Both callbacks write to exits, with -1 standing for a restart, so that one list shows the
    // order. They capture this, so the object must stay alive and in place while the router can
    // call them.
    deps.exit_app = [this](int code) { exits.push_back(code); };
    deps.restart_app = [this] { exits.push_back(-1); };
    register_core_extensions(router, std::move(deps));
  }

  // The promise works whether the callback runs at once or on another thread. It lives on this
  // stack frame, and get() holds the frame until the answer is there.
  BridgeResult call(std::string cmd, Json args = Json::object()) {
    std::promise<BridgeResult> done;
    auto future = done.get_future();
    router.route({std::move(cmd), std::move(args)}, [&done](BridgeResult r) { done.set_value(std::move(r)); });
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }

  config::AppContext context;
  BridgeRouter router;
  std::shared_ptr<platform::RecordingEventSink> events = std::make_shared<platform::RecordingEventSink>();
  std::shared_ptr<platform::RecordingOpener> opener = std::make_shared<platform::RecordingOpener>();
  std::vector<int> exits;
};

TEST(FsExtension, ReadsBytesAndTextAndRefusesWhatItCannot) {
  testing::TempDir dir;
  // The length is given because the first byte is NUL; without it the string would end up empty.
  const auto bytes = dir.write("b.bin", std::string("\x00\x01\xfe\xff", 4));
  const auto text = dir.write("t.txt", "héllo");
  Extensions ext;

  auto read = ext.call("plugin:fs|read_file", Json{{"path", bytes.string()}});
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->bytes);
  EXPECT_EQ(*read->bytes, std::string("\x00\x01\xfe\xff", 4));

  auto as_text = ext.call("plugin:fs|read_text_file", Json{{"path", text.string()}});
  ASSERT_TRUE(as_text) << as_text.error();
  EXPECT_EQ(as_text->json, "\"héllo\"");

  // The bytes 0xfe and 0xff occur nowhere in valid UTF-8, so this file cannot be read as text.
  auto not_text = ext.call("plugin:fs|read_text_file", Json{{"path", bytes.string()}});
  ASSERT_FALSE(not_text);
  EXPECT_NE(not_text.error().find("stream did not contain valid UTF-8"), std::string::npos);

  auto missing = ext.call("plugin:fs|read_file", Json{{"path", (dir / "nope").string()}});
  ASSERT_FALSE(missing);
  // Error 2 is ENOENT on Linux.
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();

  auto stat = ext.call("plugin:fs|stat", Json{{"path", text.string()}});
  ASSERT_TRUE(stat) << stat.error();
  auto parsed = Json::parse(stat->json);
  EXPECT_EQ(parsed["isFile"], true);
  // Size counts bytes, not characters: é takes two in UTF-8, so héllo is 1 + 2 + 3 = 6.
  EXPECT_EQ(parsed["size"], 6);

  auto no_path = ext.call("plugin:fs|stat");
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error(), "command plugin:fs|stat missing required key path");
}

TEST(OpenerExtension, OpensOnlyWhatItsScopesAdmit) {
  struct Case {
    const char* name;
    std::string cmd;
    Json args;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"https url", "plugin:opener|open_url", Json{{"url", "https://example.com/x"}}, std::nullopt},
      {"mailto url", "plugin:opener|open_url", Json{{"url", "mailto:a@b.c"}}, std::nullopt},
      {"file url", "plugin:opener|open_url", Json{{"url", "file:///etc/passwd"}},
       "Not allowed to open url file:///etc/passwd"},
      {"javascript url", "plugin:opener|open_url", Json{{"url", "javascript:alert(1)"}},
       "Not allowed to open url javascript:alert(1)"},
      {"path outside home", "plugin:opener|open_path", Json{{"path", "/etc/passwd"}},
       "Not allowed to open path /etc/passwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new set for each case keeps the opener's record empty at the start, so the counts of zero
    // and one below belong to this call alone.
    Extensions ext;
    auto result = ext.call(c.cmd, c.args);
    if (c.refusal) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.refusal);
      EXPECT_TRUE(ext.opener->calls().empty());
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(ext.opener->calls().size(), 1u);
    }
  }
}

TEST(HttpExtension, UrlsOutsideTheAllowListAreRefusedBeforeAnyRequest) {
  Extensions ext;
  for (const char* url : {"https://evil.test/api", "http://10.0.0.1:3000/", "file:///etc/passwd"}) {
    auto result = ext.call("plugin:http|fetch", Json{{"url", url}, {"method", "GET"}});
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error(), std::string("url not allowed on the configured scope: ") + url);
  }
  auto unknown = ext.call("plugin:http|fetch_send", Json{{"rid", 99}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown request id: 99");
}

TEST(EventAndProcessExtensions, EmitReachesTheQueueAndExitUsesTheExitPath) {
  Extensions ext;
  ASSERT_TRUE(ext.call("plugin:event|emit", Json{{"event", "ping"}, {"payload", Json{{"n", 1}}}}));
  ASSERT_EQ(ext.events->events().size(), 1u);
  EXPECT_EQ(ext.events->events()[0].event, "ping");
  EXPECT_EQ(ext.events->events()[0].payload.dump(), R"({"n":1})");

  ASSERT_TRUE(ext.call("plugin:process|exit", Json{{"code", 3}}));
  ASSERT_TRUE(ext.call("plugin:process|restart"));
  EXPECT_EQ(ext.exits, (std::vector<int>{3, -1}));
}

TEST(LogExtension, PageLevelsMapToLogLevelsAndInfoIsTheFloorOfTheFile) {
  // Levels 1 to 5 map in rising severity; 9 is outside that range and falls back to Info.
  const std::vector<std::pair<std::int64_t, log::Level>> cases = {
      {1, log::Level::Trace}, {2, log::Level::Debug}, {3, log::Level::Info},
      {4, log::Level::Warn},  {5, log::Level::Error}, {9, log::Level::Info}};
  for (auto [page, want] : cases) EXPECT_EQ(log_level_from_page(page), int(want)) << page;

  Extensions ext;
  auto sink = std::make_shared<log::MemorySink>();
  // With Info as the floor, level 1 (Trace) is dropped and level 4 (Warn) is kept. The call for
  // the dropped line still answers with success.
  log::set_sink(sink, log::Level::Info);
  ASSERT_TRUE(ext.call("plugin:log|log", Json{{"level", 1}, {"message", "trace line"}}));
  ASSERT_TRUE(ext.call("plugin:log|log", Json{{"level", 4}, {"message", "warn line"}}));
  // The sink is shared by the whole process, so it is removed before the assertions on its lines,
  // which could leave the test early.
  log::set_sink(nullptr);
  ASSERT_EQ(sink->lines().size(), 1u);
  EXPECT_EQ(sink->lines()[0].message, "warn line");
  EXPECT_EQ(sink->lines()[0].target, kWebViewLogTarget);
}

TEST(PageOrigin, OnlyTheApplicationsOwnOriginCounts) {
  struct Case {
    const char* uri;
    bool app;
  };
  // After the host the URI must end or go on with a slash or a question mark, so localhost.evil
  // and localhostx do not pass. The match is case-sensitive, unlike the scheme check for external
  // URLs below.
  const std::vector<Case> cases = {
      {"app://localhost/index.html", true}, {"app://localhost", true},
      {"app://localhost?x", true},          {"app://localhost.evil/", false},
      {"app://localhostx/", false},         {"https://localhost/", false},
      {"APP://localhost/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_origin(c.uri), c.app) << c.uri;

  for (const char* ok_url : {"https://a.b/", "http://a.b", "mailto:x@y.z", "tel:123", "HTTPS://A.B/"})
    EXPECT_TRUE(check_external_url(ok_url)) << ok_url;
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "dravnel://session/x", "https:", "nonsense"})
    EXPECT_FALSE(check_external_url(bad)) << bad;
}

}  // namespace
}  // namespace dravnel::app::shell

#include "app/shell/shortcut_text.h"

namespace dravnel::app::shell {
namespace {

TEST(ShortcutText, PageShortcutsBecomeGtkAccelerators) {
  // Letters become lower case, ctrl is accepted in lower case, and a repeated modifier counts
  // once, so Shift+Shift+1 gives a single Shift.
  const std::vector<std::pair<const char*, const char*>> good = {
      {"Alt+A", "<Alt>a"},
      {"CommandOrControl+Shift+K", "<Control><Shift>k"},
      {"ctrl+alt+F12", "<Control><Alt>F12"},
      {"Super+Space", "<Super>space"},
      {"Shift+Shift+1", "<Shift>1"},
  };
  for (auto [in, want] : good) {
    auto accel = shortcut_to_accelerator(in);
    ASSERT_TRUE(accel) << in << ": " << accel.error();
    EXPECT_EQ(*accel, want) << in;
  }
  // Twenty nines do not fit in a 64-bit integer, so a function key number that overflows must be
  // refused like any other bad one.
  for (const char* bad : {"", "Alt+", "Alt", "A+B", "Hyper+A", "Alt++A", "F25", "Alt+<Control>a",
                          "Alt+F0", "Alt+F01x", "Alt+F99999999999999999999"}) {
    auto accel = shortcut_to_accelerator(bad);
    ASSERT_FALSE(accel) << bad;
    EXPECT_EQ(accel.error(), std::string(kInvalidShortcut) + bad);
  }
}

}  // namespace
}  // namespace dravnel::app::shell

#include "app/shell/asset_protocol.h"

namespace dravnel::app::shell {
namespace {

TEST(AssetProtocol, ServesAttachmentsOnlyAndNeverAsPage) {
  testing::TempDir dir;
  const auto image = dir.write(".dravnel/attachments/owner/pic.png", "png bytes");
  const auto page = dir.write(".dravnel/attachments/owner/page.html", "<script>alert(1)</script>");
  const auto secret = dir.write("secret.png", "not for the page");
  const auto context = config::build_context();
  struct Case {
    const char* name;
    std::string path;
    int status;
    std::string mime;
  };
  // The path with .. begins inside the attachments but leads to the same existing secret.png as
  // the case before it, so its 403 is a refusal and not a missing file. HTML inside the scope is
  // served as plain bytes, which keeps a web view from showing it as a page.
  const std::vector<Case> cases = {
      {"an attachment image", image.string(), 200, "image/png"},
      {"an attachment page is only bytes", page.string(), 200, "application/octet-stream"},
      {"a file outside the scope", secret.string(), 403, "text/plain"},
      {"a way out through ..", (dir / ".dravnel/attachments/../../secret.png").string(), 403, "text/plain"},
      {"a missing attachment", (dir / ".dravnel/attachments/owner/none.png").string(), 404, "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto served = serve_asset(context, c.path);
    EXPECT_EQ(served.status, c.status);
    EXPECT_EQ(served.mime, c.mime);
  }
  EXPECT_EQ(serve_asset(context, image.string()).body, "png bytes");
}

}  // namespace
}  // namespace dravnel::app::shell
