// The update check, downloads and the commands against the in-process update service, with the
// back-off waits recorded instead of slept.
#include <gtest/gtest.h>

#include "fixture.h"
#include "hotswap/commands.h"
#include "hotswap/http.h"
#include "hotswap/resolver.h"
#include "hotswap/updater.h"
#include "tar_writer.h"
#include "update_server.h"
#include "utils/log_memory.h"

namespace dravnel::hotswap {
namespace {

using namespace testing;

TEST(HotswapCheckRequest, BuildingTable) {
  struct Case {
    const char* behaviour;
    std::string endpoint;
    std::optional<std::string> channel;
    // The first set is passed as the configured headers, the second travels in the context. On an
    // equal name the run-time value wins, so "X-Token" ends as "b" and is listed once.
    HeaderMap configured, runtime;
    std::string url;
    // A list of pairs compares names exactly, so "X-Token" and "x-token" count as two entries, and
    // their order is checked as well.
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"placeholder once", "https://u/api/updates/{{current_sequence}}", "prod", {}, {},
       "https://u/api/updates/7?binary_version=0.11.1&platform=linux&arch=x86_64&channel=prod", {}},
      {"placeholder twice", "https://u/{{current_sequence}}/{{current_sequence}}", std::nullopt, {}, {},
       "https://u/7/7?binary_version=0.11.1&platform=linux&arch=x86_64", {}},
      {"no placeholder, existing query", "https://u/feed?x=1", std::nullopt, {}, {},
       "https://u/feed?x=1&binary_version=0.11.1&platform=linux&arch=x86_64", {}},
      {"channel is form-encoded", "https://u/f", "a b&c~*", {}, {},
       "https://u/f?binary_version=0.11.1&platform=linux&arch=x86_64&channel=a+b%26c%7E*", {}},
      {"run-time header replaces the configured one", "https://u/f", std::nullopt, {{"X-Token", "a"}}, {{"X-Token", "b"}},
       "https://u/f?binary_version=0.11.1&platform=linux&arch=x86_64", {{"X-Token", "b"}}},
      {"names differing in case are two headers", "https://u/f", std::nullopt, {{"X-Token", "a"}}, {{"x-token", "b"}},
       "https://u/f?binary_version=0.11.1&platform=linux&arch=x86_64", {{"X-Token", "a"}, {"x-token", "b"}}},
  };
  for (const auto& c : cases) {
    // The architecture is fixed here so that the expected URLs hold on whichever machine runs the
    // test.
    UpdateCheckContext context{.binary_version = "0.11.1", .channel = c.channel, .arch = "x86_64",
                               .headers = c.runtime, .current_sequence = 7};
    auto request = build_check_request(c.endpoint, c.configured, context);
    // This must stop the test on failure, because the next two lines dereference the request.
    ASSERT_TRUE(request) << c.behaviour;
    EXPECT_EQ(request->url, c.url) << c.behaviour;
    EXPECT_EQ(request->headers, c.headers) << c.behaviour;
  }
  // Only the start is compared, so the wording of the URL parser's own detail may change.
  EXPECT_TRUE(build_check_request("not a url", {}, {}).error().message().starts_with("configuration error: invalid endpoint URL: "));
}

// A carriage return or line feed in a value would end the header line early and let the rest pass
// as a header of its own. Blanks and colons are refused in names, and so is an empty name.
TEST(HotswapCheckRequest, HeadersThatWouldSplitARequestAreRefused) {
  // Writing out the pair type once fixes the element type for the bare braces after it. The last
  // value needs its explicit length of 3: built from the literal alone, the string would end at
  // the NUL and be a plain "a".
  for (auto [name, value] : {std::pair<std::string, std::string>{"X-A", "a\r\nInjected: 1"}, {"X-A", "a\nb"},
                             {"X A", "v"}, {"X:A", "v"}, {"", "v"}, {"X-A", std::string("a\0b", 3)}})
    EXPECT_EQ(check_header(name, value).error().kind, ErrorKind::Network) << name;
  // Blanks and semicolons are refused in names at most, not in values.
  EXPECT_TRUE(check_header("X-Token", "anything; goes"));
}

// Builds a manifest for this server with a valid signature over the given bundle. The signature
// covers the argument, not what the server later sends, so a test must script the same bytes for
// the download to verify. Sequence 3 gives version "2.0.3", and the default minimum equals the
// harness's binary version, so the update is allowed.
std::string manifest_json(const UpdateServer& server, std::uint64_t seq, const std::string& bundle,
                          const std::string& min = "0.11.1", const std::string& path = "/bundles/b.tar.gz") {
  OrderedJson m = {{"version", "2.0." + std::to_string(seq)}, {"sequence", seq}, {"url", server.url(path)},
                   {"signature", test_key().sign(bundle)}, {"min_binary_version", min}};
  return m.dump();
}

// Shared by the tests so that the signed bytes and the served bytes are the same. The apply test
// reads the text of index.html back from the store and from the running assets.
const std::string kBundle = service_sim::make_tar_gz({{"index.html", "new interface"}, {"assets/app.js", "js"}});

// Members are destroyed in reverse order, so the harness goes before the directory and the server
// it uses. It stays null until start() is called, since its settings need the server's address
// and, in some tests, extra members.
struct NetworkTest : ::testing::Test {
  UpdateServer server;
  TempDir base;
  std::unique_ptr<Harness> h;
  // The extra text is spliced into a JSON object as it stands, so it has to begin with a comma, as
  // in ,"channel":"beta".
  void start(const std::string& extra = "") {
    h = std::make_unique<Harness>(base.path(), settings_json(server.url("/api/updates/{{current_sequence}}"), extra));
  }
};

// One harness runs through the whole table. No row applies an update, so the current sequence
// stays 0 and each check asks for /api/updates/0. A manifest that is too old or needs a newer
// binary counts as a successful check with nothing available, not as an error.
TEST_F(NetworkTest, CheckOutcomes) {
  start(R"(,"channel":"beta")");
  struct Case {
    const char* behaviour;
    Reply reply;
    // Holds the start of either the JSON result or the error message. Rows that give the full JSON
    // pin its members, while shorter ones such as {"available":true, leave the rest open.
    std::string result_or_error;
    // The last row differs from the other failures: a min_binary_version that cannot be parsed
    // returns an error after check-start alone, with neither check-complete nor check-error.
    std::vector<std::string> events;
  } cases[] = {
      {"manifest", {200, manifest_json(server, 3, kBundle)},
       R"({"available":true,"version":"2.0.3","sequence":3,"notes":null,"mandatory":null,"bundle_size":null})",
       {"check-start", "check-complete"}},
      {"no content", {204}, R"({"available":false,"version":null,"sequence":null,"notes":null,"mandatory":null,"bundle_size":null})",
       {"check-start", "check-complete"}},
      {"empty body", {200, ""}, "invalid manifest: ", {"check-start", "check-error"}},
      {"repeated key", {200, R"({"version":"1","version":"2","sequence":3,"url":"u","signature":"s","min_binary_version":"0.1.0"})"},
       "invalid manifest: ", {"check-start", "check-error"}},
      {"not found", {404, "gone"}, "HTTP 404: update check failed", {"check-start", "check-error"}},
      {"server error", {500}, "HTTP 500: update check failed", {"check-start", "check-error"}},
      {"redirect is not followed", {302, "elsewhere"}, "HTTP 302: update check failed", {"check-start", "check-error"}},
      {"sequence not newer", {200, manifest_json(server, 0, kBundle)},
       R"({"available":false,"version":null,"sequence":null,"notes":null,"mandatory":null,"bundle_size":null})",
       {"check-start", "check-complete"}},
      {"binary too old", {200, manifest_json(server, 3, kBundle, "0.12.0")},
       R"({"available":false,"version":null,"sequence":null,"notes":null,"mandatory":null,"bundle_size":null})",
       {"check-start", "check-complete"}},
      {"pre-release minimum passes", {200, manifest_json(server, 3, kBundle, "0.11.1-beta")}, R"({"available":true,)", {"check-start", "check-complete"}},
      {"build metadata does not lock out", {200, manifest_json(server, 3, kBundle, "0.11.1+build5")}, R"({"available":true,)",
       {"check-start", "check-complete"}},
      {"minimum that is no semver", {200, manifest_json(server, 3, kBundle, "0.11")}, "version error: invalid min_binary_version: ",
       {"check-start"}},
  };
  for (const auto& c : cases) {
    server.script("/api/updates/0", {c.reply});
    // The sink keeps collecting across rows, so the count taken here marks where this row's events
    // begin.
    const auto before = h->events->events().size();
    auto result = hotswap_check(*h->state);
    const std::string got = result ? result->dump() : result.error().message();
    EXPECT_TRUE(got.starts_with(c.result_or_error)) << c.behaviour << ": " << got;
    std::vector<std::string> names;
    for (auto i = before; i < h->events->events().size(); ++i)
      names.push_back(h->events->events()[i].payload["event"].get<std::string>());
    EXPECT_EQ(names, c.events) << c.behaviour;
    // The unparsable minimum version fails without a check-error event, so it has no error payload
    // to compare and is passed over here.
    if (!result && names.back() == "check-error") {
      // Listeners get the same text as the caller of the command.
      EXPECT_EQ(h->events->events().back().payload["error"], got) << c.behaviour;
    }
  }
  // The first recorded request belongs to the first row. It shows that the channel from the
  // settings and the machine's real architecture reach the wire.
  const auto request = server.requests().front();
  EXPECT_EQ(request.query, "binary_version=0.11.1&platform=linux&arch=" + machine_arch() + "&channel=beta");
}

// The first check stores sequence 3 as pending and the second is answered with 204. If that answer
// left the stored manifest alone, the download would go on with an update the service has
// withdrawn.
TEST_F(NetworkTest, NoContentClearsThePendingUpdate) {
  start();
  // Replies are handed out in order, so the manifest answers the first check and the 204 the
  // second.
  server.script("/api/updates/0", {{200, manifest_json(server, 3, kBundle)}, {204}});
  ASSERT_TRUE(hotswap_check(*h->state));
  ASSERT_TRUE(hotswap_check(*h->state));
  EXPECT_EQ(hotswap_download(*h->state).error().kind, ErrorKind::NoPending);
}

// The scripted 204 would be a successful check if it were waited for, so a network error can only
// come from the time limit.
TEST_F(NetworkTest, StallingServiceHitsTheTimeLimit) {
  start();
  // Replaces the harness's resolver with one limited to 200 ms, well under the 1500 ms stall, so
  // the limit is reached long before the reply and the test stays short.
  h->state->resolver = std::make_shared<const UpdateResolver>(server.url("/api/updates/{{current_sequence}}"), HeaderMap{},
                                                              std::chrono::milliseconds(200), false);
  server.script("/api/updates/0", {{.status = 204, .stall = std::chrono::milliseconds(1500)}});
  EXPECT_EQ(hotswap_check(*h->state).error().kind, ErrorKind::Network);
}

// Runs the whole path from the check to the served page. Only the check is called beforehand, so
// apply has to do the download, verification and unpacking itself.
TEST_F(NetworkTest, ApplyDownloadsVerifiesUnpacksAndActivates) {
  start();
  server.script("/api/updates/0", {{200, manifest_json(server, 3, kBundle)}});
  server.script("/bundles/b.tar.gz", {{200, kBundle}});
  // Plays a staging folder left by an interrupted attempt. Apply must cope with it, and its
  // content must not end up in the new version.
  std::filesystem::create_directories(base / ".tmp-seq-3" / "left");
  ASSERT_TRUE(hotswap_check(*h->state));
  auto applied = hotswap_apply(*h->state);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(*applied, "2.0.3");
  EXPECT_EQ(read_file(base / "seq-3" / "index.html"), "new interface");
  EXPECT_FALSE(std::filesystem::exists(base / ".tmp-seq-3"));
  // The version and minimum come from the manifest. A version just applied is unconfirmed with no
  // launches counted, which is what allows a later start to roll it back.
  EXPECT_EQ(read_meta(base / "seq-3"), (HotswapMeta{"2.0.3", 3, "0.11.1", false, 0}));
  EXPECT_EQ(file_mode(base / "seq-3" / "hotswap-meta.json"), 0600u);
  // The pointer is a file holding the directory's name, not the version string.
  EXPECT_EQ(read_file(base / "current"), "seq-3");
  // The running assets switch at once, without a new harness.
  EXPECT_EQ(h->context.assets->get("/index.html"), "new interface");
  auto names = h->event_names();
  // Comparing the whole list also shows that each step is reported once and that "apply" comes
  // only after the download is complete.
  EXPECT_EQ(names, (std::vector<std::string>{"check-start", "check-complete", "download-start", "download-complete", "apply"}));
  EXPECT_EQ(hotswap_current_version(*h->state)->dump(),
            R"({"version":"2.0.3","sequence":3,"binary_version":"0.11.1","active":true})");
}

// Waits double from 1 and stop growing at 16, so seven retries wait 1, 2, 4, 8, 16, 16, 16. The
// size rows cover both ways of breaking the limit of 100: an announced length of 101 is refused by
// that figure, and a chunked body without a length is refused once 101 bytes are counted.
TEST_F(NetworkTest, DownloadRetriesAndLimits) {
  struct Case {
    const char* behaviour;
    std::string extra;
    // The last reply is repeated once the list runs out, so a single 500 answers all four attempts
    // of the first row.
    std::vector<Reply> replies;
    std::string error;  // "" : success
    std::vector<int> waits;
    // Attempts are one more than the waits, since the first one starts without waiting and no wait
    // follows the last.
    std::size_t attempts;
  } cases[] = {
      {"always 500, three retries", "", {{500}}, "HTTP 500: bundle download failed", {1, 2, 4}, 4},
      {"no retries", R"(,"max_retries":0)", {{500}}, "HTTP 500: bundle download failed", {}, 1},
      {"seven retries", R"(,"max_retries":7)", {{500}}, "HTTP 500: bundle download failed", {1, 2, 4, 8, 16, 16, 16}, 8},
      {"500 then the bundle", "", {{500}, {500}, {200, kBundle}}, "", {1, 2}, 3},
      {"chunked without a length", "", {{.body = kBundle, .framing = Reply::Framing::Chunked}}, "", {}, 1},
      {"announced over the limit", R"(,"max_retries":0,"max_bundle_size":100)",
       {{.body = kBundle, .framing = Reply::Framing::AnnounceThenClose, .announced = 101}},
       "bundle too large: 101 bytes exceeds limit of 100 bytes", {}, 1},
      {"unannounced over the limit", R"(,"max_retries":0,"max_bundle_size":100)",
       {{.body = std::string(101, 'x'), .framing = Reply::Framing::Chunked}},
       "bundle too large: 101 bytes exceeds limit of 100 bytes", {}, 1},
      {"closed mid-body", R"(,"max_retries":0)",
       {{.body = kBundle.substr(0, 20), .framing = Reply::Framing::AnnounceThenClose, .announced = kBundle.size()}},
       "network error: ", {}, 1},
  };
  for (const auto& c : cases) {
    // Each row gets its own server, store and harness, so request counts, recorded waits and
    // events start from nothing.
    UpdateServer fresh;
    TempDir store;
    Harness harness(store.path(), settings_json(fresh.url("/api/updates/{{current_sequence}}"), c.extra));
    fresh.script("/bundles/b.tar.gz", c.replies);
    // Setting the pending manifest directly skips the check. The events therefore begin with
    // download-start, and the server sees bundle requests only.
    ASSERT_TRUE(harness.state->pending_manifest.set(*parse_manifest(manifest_json(fresh, 3, kBundle))));
    auto done = hotswap_download(*harness.state);
    // The message is cut to the expected length because the tail of "network error: " depends on
    // the transport. In rows that expect success, the last event below confirms that the download
    // went through.
    EXPECT_EQ(done ? std::string() : done.error().message().substr(0, c.error.size()), c.error) << c.behaviour;
    EXPECT_EQ(harness.waits, c.waits) << c.behaviour;
    EXPECT_EQ(fresh.count("/bundles/b.tar.gz"), c.attempts) << c.behaviour;
    auto names = harness.event_names();
    EXPECT_EQ(names.front(), "download-start") << c.behaviour;
    EXPECT_EQ(names.back(), c.error.empty() ? "download-complete" : "download-error") << c.behaviour;
  }
}

// A bundle of exactly the permitted size must pass, so the limit is inclusive. The first attempt
// breaks off after 10 bytes, and the second sends the whole bundle without announcing a length.
TEST_F(NetworkTest, ExactLimitPassesAndProgressRestartsPerAttempt) {
  start(R"(,"max_bundle_size":)" + std::to_string(kBundle.size()));
  server.script("/bundles/b.tar.gz", {{.body = kBundle.substr(0, 10), .framing = Reply::Framing::AnnounceThenClose, .announced = kBundle.size()},
                                      {.body = kBundle, .framing = Reply::Framing::Chunked}});
  ASSERT_TRUE(h->state->pending_manifest.set(*parse_manifest(manifest_json(server, 3, kBundle))));
  ASSERT_TRUE(hotswap_download(*h->state));
  std::vector<std::uint64_t> downloaded;
  for (const auto& e : h->events->events())
    if (e.event == "hotswap://download-progress") {
      downloaded.push_back(e.payload["downloaded"]);
      // A null total marks events of the second, chunked attempt. If the count carried on from the
      // first attempt, it would end 10 bytes above the bundle's size.
      if (downloaded.size() > 1 && e.payload["total"].is_null()) {
        EXPECT_LE(downloaded.back(), kBundle.size());
      }
    }
  ASSERT_GE(downloaded.size(), 2u);
  // The broken attempt also reports its 10 bytes before it fails.
  EXPECT_EQ(downloaded.front(), 10u);
  EXPECT_EQ(downloaded.back(), kBundle.size());
}

// Shows how far each refusal lets the download get. The URL rule stops it before any event. A bad
// signature stops it after download-start. The .zip refusal comes only at unpacking, when
// download-complete has already been sent.
TEST_F(NetworkTest, RefusalsBeforeAndAfterTheDownload) {
  struct Case {
    const char* behaviour;
    // The ending is matched regardless of case, but on the whole URL: "b.ZIP" counts as a zip,
    // while "b.zip?x=1" does not end in .zip and is unpacked as tar.
    std::string url_path;
    bool require_https;
    std::string signature;  // "" : a good one
    std::string error;
    std::vector<std::string> events;
  } cases[] = {
      {"http with the rule on", "/bundles/b.tar.gz", true, "", "insecure URL rejected: ", {}},
      {"zip in capitals", "/bundles/b.ZIP", false, "", "extraction failed: bundle is a .zip but the 'zip' feature is not enabled",
       {"download-start", "download-complete"}},
      {"zip with a query is unpacked as tar", "/bundles/b.zip?x=1", false, "", "", {"download-start", "download-complete"}},
      {"bad signature: nothing unpacked", "/bundles/b.tar.gz", false, test_key().sign("other bytes"),
       "signature verification failed: ", {"download-start"}},
  };
  for (const auto& c : cases) {
    UpdateServer fresh;
    TempDir store;
    // With the rule on, the endpoint is https so that the plain http bundle URL is what breaks it.
    // That endpoint is not contacted, as the manifest is set directly.
    const std::string endpoint = c.require_https ? "https://x/{{current_sequence}}" : fresh.url("/u/{{current_sequence}}");
    // These settings leave require_https out, and its default is true.
    const std::string settings = c.require_https
        ? R"({"endpoint":")" + endpoint + R"(","pubkey":")" + test_key().public_key_text() + R"("})"
        : settings_json(endpoint);
    Harness harness(store.path(), settings);
    // The server is scripted by path, so the query is cut off here. Without a "?" the find gives
    // npos and the whole path is kept.
    const auto path = c.url_path.substr(0, c.url_path.find('?'));
    fresh.script(path, {{200, kBundle}});
    auto manifest = *parse_manifest(manifest_json(fresh, 3, kBundle, "0.11.1", c.url_path));
    // This signature comes from the right key but covers other bytes, so only the comparison with
    // the downloaded bundle can refuse it.
    if (!c.signature.empty()) manifest.signature = c.signature;
    ASSERT_TRUE(harness.state->pending_manifest.set(manifest));
    auto done = hotswap_download(*harness.state);
    EXPECT_EQ(done ? std::string() : done.error().message().substr(0, c.error.size()), c.error) << c.behaviour;
    EXPECT_EQ(harness.event_names(), c.events) << c.behaviour;
    // The version directory appears on success only, and no outcome leaves the staging folder
    // behind.
    EXPECT_EQ(std::filesystem::exists(store / "seq-3"), c.error.empty()) << c.behaviour;
    EXPECT_FALSE(std::filesystem::exists(store / ".tmp-seq-3")) << c.behaviour;
  }
}

// The run-time set starts from the configured headers, so X-Keep is sent with the download too.
// The check merges the configured headers back in, which is why X-Config reappears there although
// it was removed at run time.
TEST_F(NetworkTest, DownloadSendsOnlyTheRunTimeHeaders) {
  start(R"(,"headers":{"X-Config":"c","X-Keep":"k"})");
  // A null value removes a header from the run-time set, and a string adds or replaces one.
  ASSERT_TRUE(hotswap_configure(*h->state, Json::parse(R"({"headers":{"X-Config":null,"X-Run":"r"}})")));
  server.script("/api/updates/0", {{200, manifest_json(server, 3, kBundle)}});
  server.script("/bundles/b.tar.gz", {{200, kBundle}});
  ASSERT_TRUE(hotswap_check(*h->state));
  ASSERT_TRUE(hotswap_download(*h->state));
  // Requests are listed as they arrived: index 0 is the check and index 1 the download.
  auto requests = server.requests();
  auto has = [](const Recorded& r, const char* name) { return r.headers.count(name) > 0; };
  EXPECT_TRUE(has(requests[0], "X-Config") && has(requests[0], "X-Keep") && has(requests[0], "X-Run"));
  EXPECT_TRUE(!has(requests[1], "X-Config") && has(requests[1], "X-Keep") && has(requests[1], "X-Run"));
}

// The settings hold an https endpoint and leave require_https at its default of true. The reported
// endpoint is still null, because only an endpoint set at run time is shown.
TEST_F(NetworkTest, ConfigureTable) {
  TempDir store;
  Harness secure(store.path(), R"({"endpoint":"https://e/{{current_sequence}}","pubkey":"k","channel":"prod","headers":{"A":"1"}})");
  auto config = [&] { return hotswap_get_config(*secure.state)->dump(); };
  EXPECT_EQ(config(), R"({"channel":"prod","endpoint":null,"headers":{"A":"1"}})");
  EXPECT_EQ(hotswap_configure(*secure.state, Json::parse(R"({"endpoint":"http://plain"})")).error().message(),
            "insecure URL rejected: http://plain (set require_https = false to allow)");
  // Members are applied in the order channel, endpoint, headers, and the first refusal ends the
  // call without undoing what came before. So "beta" stays while header B is never added.
  EXPECT_FALSE(hotswap_configure(*secure.state, Json::parse(R"({"channel":"beta","endpoint":"http://plain","headers":{"B":"2"}})")));
  EXPECT_EQ(config(), R"({"channel":"beta","endpoint":null,"headers":{"A":"1"}})") << "the channel stays, headers not applied";
  ASSERT_TRUE(hotswap_configure(*secure.state, Json::parse(R"({"headers":{"N":"v"}})")));
  ASSERT_TRUE(hotswap_configure(*secure.state, Json::parse(R"({"headers":{"N":null}})")));
  // An empty object succeeds and changes nothing. N was added and then removed by null, so the
  // headers are back to A alone.
  ASSERT_TRUE(hotswap_configure(*secure.state, Json::object()));
  EXPECT_EQ(config(), R"({"channel":"beta","endpoint":null,"headers":{"A":"1"}})");
  // With nothing applied yet, the version is null, the sequence 0 and active false.
  EXPECT_EQ(hotswap_current_version(*secure.state)->dump(),
            R"({"version":null,"sequence":0,"binary_version":"0.11.1","active":false})");
  // Command names must match exactly: both an unknown name and a known one with a capital letter
  // are turned down.
  EXPECT_FALSE(run_hotswap_command(*secure.state, "hotswap_unknown", Json::object()));
  EXPECT_FALSE(run_hotswap_command(*secure.state, "Hotswap_check", Json::object()));
}

// After the rollback the current sequence is 0 again, so sequence 3 would count as newer. It must
// be held back because it was rolled back, or the app would install the same failing version over
// and over.
TEST_F(NetworkTest, RolledBackSequenceIsNotOfferedAgain) {
  start();
  server.script("/api/updates/0", {{200, manifest_json(server, 3, kBundle)}});
  server.script("/bundles/b.tar.gz", {{200, kBundle}});
  ASSERT_TRUE(hotswap_check(*h->state));
  ASSERT_TRUE(hotswap_apply(*h->state));
  // Never confirmed: the next start rolls it back, and the service offers it again.
  Harness next(base.path(), settings_json(server.url("/api/updates/{{current_sequence}}")));
  // A second harness on the same directory plays the next start. A sequence of 0 shows that the
  // rollback went to the embedded version.
  EXPECT_EQ(*next.state->current_sequence.get(), 0u);
  auto offered = hotswap_check(*next.state);
  // A sequence that is held back is a normal "nothing available" answer, not an error.
  ASSERT_TRUE(offered);
  EXPECT_EQ((*offered)["available"], false);
}

}  // namespace
}  // namespace dravnel::hotswap
