// Settings, metadata, manifest, error texts, versions and event payloads.
#include <gtest/gtest.h>

#include "fixture.h"
#include "hotswap/config.h"
#include "hotswap/error.h"
#include "hotswap/events.h"
#include "hotswap/meta.h"
#include "hotswap/semver.h"

namespace dravnel::hotswap {
namespace {

using namespace testing;

// Only the public key has to be present, but an endpoint is given too, as in ordinary use. A
// change to a default changes the behaviour of apps that leave the member out, so each one is
// pinned here.
TEST(HotswapSettings, DefaultsFromEndpointAndKeyAlone) {
  auto config = parse_hotswap_config(R"({"endpoint":"https://u/{{current_sequence}}","pubkey":"k"})");
  ASSERT_TRUE(config);
  // 512 MiB, that is 512 * 1024 * 1024 bytes.
  EXPECT_EQ(config->max_bundle_size, 536870912u);
  EXPECT_TRUE(config->require_https);
  EXPECT_EQ(config->binary_cache_policy, BinaryCachePolicy::DiscardOnUpgrade);
  EXPECT_EQ(config->confirmation_policy.kind, ConfirmationPolicy::Kind::SingleLaunch);
  EXPECT_EQ(config->rollback_policy, RollbackPolicy::LatestConfirmed);
  EXPECT_EQ(config->max_retained_versions, 2u);
  EXPECT_TRUE(config->headers.empty());
  // Absent rather than empty, so that no channel field is added to the update request.
  EXPECT_FALSE(config->channel);
  EXPECT_EQ(config->max_retries, 3u);
}

// Settings may be an object or an array listing the members in a fixed order. The array needs at
// least the first two and may hold at most all eleven. Unknown object members are ignored, but a
// repeated key is refused, since otherwise one of its two values would be dropped silently.
TEST(HotswapSettings, AcceptedAndRefusedForms) {
  // The rows built on this text have no endpoint, which is permitted, so a refusal there comes
  // from the member under test.
  const std::string key = R"("pubkey":"k")";
  struct Case {
    const char* behaviour;
    // The number rows sit just past the edges: 18446744073709551616 is 2^64, one more than 64 bits
    // can hold, and 4294967296 is 2^32, one more than fits in 32 bits. 1.0 is refused although its
    // value is whole. A policy may be a plain name or an object with exactly one key, but
    // grace_period needs the object because it carries a maximum.
    std::string json;
    bool accepted;
  } cases[] = {
      {"array of the first two", R"(["https://e", "k"])", true},
      {"array of all eleven", R"(["https://e","k",10,false,"keep_compatible","single_launch","embedded_only",3,{"A":"b"},"beta",0])", true},
      {"array of one", R"(["https://e"])", false},
      {"array of twelve", R"(["https://e","k",10,false,"keep_compatible","single_launch","embedded_only",3,{},"beta",0,1])", false},
      {"repeated key", R"({"endpoint":"https://e","pubkey":"k","pubkey":"k"})", false},
      {"unknown key ignored", "{" + key + R"(,"colour":"red"})", true},
      {"missing pubkey", R"({"endpoint":"https://e"})", false},
      {"policy as object", "{" + key + R"(,"rollback_policy":{"embedded_only":null}})", true},
      {"grace period object", "{" + key + R"(,"confirmation_policy":{"grace_period":{"max_unconfirmed_launches":3}}})", true},
      {"grace period with extra member", "{" + key + R"(,"confirmation_policy":{"grace_period":{"max_unconfirmed_launches":0,"note":1}}})", true},
      {"grace period as string", "{" + key + R"(,"confirmation_policy":"grace_period"})", false},
      {"grace period without maximum", "{" + key + R"(,"confirmation_policy":{"grace_period":{}}})", false},
      {"policy object with two keys", "{" + key + R"(,"rollback_policy":{"latest_confirmed":null,"embedded_only":null}})", false},
      {"unknown policy name", "{" + key + R"(,"binary_cache_policy":"sometimes"})", false},
      {"policy of another type", "{" + key + R"(,"rollback_policy":3})", false},
      {"negative number", "{" + key + R"(,"max_retries":-1})", false},
      {"float number", "{" + key + R"(,"max_bundle_size":1.0})", false},
      {"number beyond u64", "{" + key + R"(,"max_bundle_size":18446744073709551616})", false},
      {"u32 out of range", "{" + key + R"(,"max_retained_versions":4294967296})", false},
      {"header of another type", "{" + key + R"(,"headers":{"A":1}})", false},
  };
  for (const auto& c : cases) {
    auto config = parse_hotswap_config(c.json);
    EXPECT_EQ(config.has_value(), c.accepted) << c.behaviour;
    // error() may be read only when parsing failed. The message is the same for each refusal and
    // does not say which member was wrong.
    if (!config && !c.accepted)
      EXPECT_EQ(config.error().message(), "configuration error: missing or invalid 'plugins.hotswap' in app-config.json")
          << c.behaviour;
  }
}

// A null is treated like a missing member, so require_https stays true and is not read as false. A
// null endpoint leaves it unset.
TEST(HotswapSettings, NullMeansDefaultAndPoliciesReadTheirValues) {
  auto config = parse_hotswap_config(
      R"({"endpoint":null,"pubkey":"k","require_https":null,"confirmation_policy":{"grace_period":{"max_unconfirmed_launches":3}},"rollback_policy":"immediate_previous_confirmed"})");
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->endpoint);
  EXPECT_TRUE(config->require_https);
  // The maximum of 3 is stored next to the kind, and both take part in the comparison.
  EXPECT_EQ(config->confirmation_policy, (ConfirmationPolicy{ConfirmationPolicy::Kind::GracePeriod, 3}));
  EXPECT_EQ(config->rollback_policy, RollbackPolicy::ImmediatePreviousConfirmed);
}

TEST(HotswapSettings, SecureUrlRuleIsExactAndCaseSensitive) {
  EXPECT_TRUE(check_secure_url("https://a", true));
  EXPECT_EQ(check_secure_url("HTTPS://a", true).error().message(),
            "insecure URL rejected: HTTPS://a (set require_https = false to allow)");
  EXPECT_FALSE(check_secure_url("http://a", true));
  EXPECT_FALSE(check_secure_url("", true));
  EXPECT_TRUE(check_secure_url("http://a", false));
}

// Pins two texts for each kind: the message shown to people and the diagnostic, which names the
// kind and its fields. Callers and event listeners receive the message, so a change of wording
// reaches them.
TEST(HotswapErrors, MessageAndDiagnosticTexts) {
  struct Case {
    // Which members matter depends on the kind: Http reads status and text, BundleTooLarge reads
    // size and limit, and Io builds its text from the error number, so 2 becomes "No such file or
    // directory (os error 2)". NoPending and LockPoisoned need none of them.
    HotswapError error;
    const char* message;
    const char* diagnostic;
  } cases[] = {
      {{ErrorKind::Network, "timeout"}, "network error: timeout", "Network(\"timeout\")"},
      {{.kind = ErrorKind::Http, .text = "update check failed", .status = 404}, "HTTP 404: update check failed",
       "Http { status: 404, message: \"update check failed\" }"},
      {{.kind = ErrorKind::BundleTooLarge, .size = 11, .limit = 10},
       "bundle too large: 11 bytes exceeds limit of 10 bytes", "BundleTooLarge { size: 11, limit: 10 }"},
      {{ErrorKind::Signature, "x"}, "signature verification failed: x", "Signature(\"x\")"},
      {{ErrorKind::Extraction, "x"}, "extraction failed: x", "Extraction(\"x\")"},
      {{ErrorKind::InvalidManifest, "x"}, "invalid manifest: x", "InvalidManifest(\"x\")"},
      {{ErrorKind::Version, "x"}, "version error: x", "Version(\"x\")"},
      {{ErrorKind::Config, std::string(kNotDownloadedYet)},
       "configuration error: update not downloaded yet \u2014 call download first",
       "Config(\"update not downloaded yet \u2014 call download first\")"},
      {{ErrorKind::NoPending}, "no pending update \u2014 call check first", "NoPending"},
      {{ErrorKind::InsecureUrl, "http://a"}, "insecure URL rejected: http://a (set require_https = false to allow)",
       "InsecureUrl(\"http://a\")"},
      {{.kind = ErrorKind::Io, .os_errno = 2}, "I/O error: No such file or directory (os error 2)",
       "Io(\"No such file or directory (os error 2)\")"},
      {{ErrorKind::Serialization, "x"}, "serialization error: x", "Serialization(\"x\")"},
      {{ErrorKind::LockPoisoned}, "internal state error: lock poisoned", "LockPoisoned"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
  }
}

// Numeric parts compare as numbers, so beta.2 is below beta.11 and 0.9.99 below 0.10.0, where
// comparing text would turn both round. A pre-release is below its release, a numeric identifier
// below a word, and a shorter list of identifiers below a longer one that begins the same way.
TEST(HotswapVersions, PrecedenceFollowsSemver) {
  struct Case {
    const char* lower;
    const char* higher;
  } ordered[] = {
      {"0.11.0", "0.11.1"}, {"0.11.1-beta", "0.11.1"}, {"0.11.1-beta.2", "0.11.1-beta.11"},
      {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-1", "1.0.0-alpha"}, {"0.9.99", "0.10.0"},
  };
  for (const auto& c : ordered) {
    EXPECT_LT(*parse_semver(c.lower), *parse_semver(c.higher)) << c.lower << " < " << c.higher;
  }
  // Build metadata never takes part: "0.11.1+build5" does not lock out 0.11.1.
  EXPECT_EQ(*parse_semver("0.11.1+build5"), *parse_semver("0.11.1"));
  // Parsing is strict: three numbers, no prefix or blank, no leading zeros even in a numeric
  // pre-release part, and nothing empty after "-" or "+". The "0.11" refused here is what makes
  // the update check report a version error.
  for (const char* bad : {"", "0.11", "v0.11.1", " 0.11.1", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3.4", "a.b.c"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

// The file is read back at later starts to decide about confirmation and rollback, so its text,
// its mode and the reader's rules are fixed together.
TEST(HotswapMeta, WriterTextModeAndReaderRules) {
  TempDir dir;
  ASSERT_TRUE(write_meta(dir.path(), {"1.2.0", 7, "0.11.0", false, 0}));
  // The exact text is compared: two-space indent, members in this order and no line break at the
  // end.
  EXPECT_EQ(read_file(dir / "hotswap-meta.json"),
            "{\n  \"version\": \"1.2.0\",\n  \"sequence\": 7,\n  \"min_binary_version\": \"0.11.0\",\n"
            "  \"confirmed\": false,\n  \"unconfirmed_launch_count\": 0\n}");
  EXPECT_EQ(file_mode(dir / "hotswap-meta.json"), 0600u);
  // No temporary file may stay beside the finished one.
  EXPECT_FALSE(std::filesystem::exists(dir / "hotswap-meta.json.tmp"));

  // A missing launch count reads as 0, whereas a missing "confirmed" is refused below, as neither
  // answer could be assumed.
  auto without_count = parse_meta(R"({"version":"1","sequence":1,"min_binary_version":"0.1.0","confirmed":true})");
  ASSERT_TRUE(without_count);
  EXPECT_EQ(without_count->unconfirmed_launch_count, 0u);
  // In order: no "confirmed", a repeated key, a byte that is not valid UTF-8, and the array form,
  // which the settings accept but metadata does not.
  for (std::string bad : {std::string(R"({"version":"1","sequence":1,"min_binary_version":"0.1.0"})"),
                          std::string(R"({"version":"1","version":"2","sequence":1,"min_binary_version":"0","confirmed":true})"),
                          std::string("{\"version\":\"\xff\",\"sequence\":1,\"min_binary_version\":\"0\",\"confirmed\":true}"),
                          std::string(R"(["1",1,"0.1.0",true,0])")})
    EXPECT_FALSE(parse_meta(bad)) << bad;
}

// mandatory and bundle_size may be missing and then stay unset, which the check reports as null.
// An unknown member such as "extra" is ignored.
TEST(HotswapManifest, OptionalMembersAndRefusals) {
  auto m = parse_manifest(R"({"version":"2","sequence":5,"url":"u","signature":"s","min_binary_version":"0.11.0","extra":1})");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->mandatory);
  EXPECT_FALSE(m->bundle_size);
  EXPECT_FALSE(parse_manifest(""));
  // Refused so that two readers cannot take different versions from the same manifest.
  EXPECT_FALSE(parse_manifest(R"({"version":"2","version":"3","sequence":5,"url":"u","signature":"s","min_binary_version":"0.11.0"})"));
  // A negative sequence has to be refused, not converted: as an unsigned 64-bit number, -5 would
  // become 18446744073709551611 and look newer than any real release.
  EXPECT_FALSE(parse_manifest(R"({"version":"2","sequence":-5,"url":"u","signature":"s","min_binary_version":"0.11.0"})"));
}

// Lifecycle events leave out members that have no value, while progress events keep "total" and
// send null, so a listener can tell an unknown length from a known one.
TEST(HotswapEvents, AbsentMembersAreLeftOut) {
  EXPECT_EQ(lifecycle_payload({"check-start"}).dump(), R"({"event":"check-start"})");
  EXPECT_EQ(lifecycle_payload({"download-error", "1.0", 3, "boom"}).dump(),
            R"({"event":"download-error","version":"1.0","sequence":3,"error":"boom"})");
  platform::RecordingEventSink sink;
  // No total is passed, as for a download whose length the server did not announce.
  emit_download_progress(&sink, 10, std::nullopt);
  EXPECT_EQ(sink.events().at(0).payload.dump(), R"({"downloaded":10,"total":null})");
}

}  // namespace
}  // namespace dravnel::hotswap
