/*
 * Checks which URLs may be requested, which links may be opened, and which host names count as
 * loopback. The request and opener tests build the same capability tables from one short rule list
 * and hand each decision to a shared helper with the refusal prefix expected for that check. One
 * test goes below the tables and tries a single rule on parsed URL parts. Most rows are URLs that
 * resemble an allowed one but name another host, port or scheme.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/capabilities.h"
#include "decision.h"

namespace dravnel::config {
namespace {

// The port number matters for kExact alone: the kDefault rows hold 0 and still admit 443 for
// https, and the kAny row holds 0 and admits 45678.
constexpr HttpAllowRule kRules[] = {
    {"https", "api.product.test", PortRule::kDefault, 0},
    {"https", "*.models.test", PortRule::kDefault, 0},
    {"http", "127.0.0.1", PortRule::kExact, 3000},
    {"http", "127.0.0.2", PortRule::kAny, 0},
};

CapabilityTables tables() { return CapabilityTables::create(kRules, {}, {}); }

TEST(HttpScope, AdmitsOnlyListedSchemeHostAndPort) {
  struct Case {
    const char* behaviour;
    std::string url;
    bool allowed;
  } cases[] = {
      {"product host over https", "https://api.product.test/api/users", true},
      {"host compared without case", "https://API.Product.TEST/api", true},
      {"explicit default port", "https://api.product.test:443/api", true},
      {"query and fragment are not the host", "https://api.product.test/a?b=c#d", true},
      {"plain http to a product host", "http://api.product.test/api/users", false},
      {"other port", "https://api.product.test:8443/api", false},
      {"product host as a prefix of another", "https://api.product.test.evil.test/api", false},
      {"product host in the query", "https://evil.test/?api.product.test", false},
      {"product host as user info", "https://api.product.test@evil.test/", false},
      {"product host in the fragment", "https://evil.test#@api.product.test/", false},
      {"percent-encoded host", "https://api%2Eproduct.test/", false},
      {"backslash in the authority", "https://api.product.test\\@evil.test/", false},
      {"surrounding space", " https://api.product.test/", false},
      {"host under the model domain", "https://eu.models.test/v1", true},
      {"deeper host under the model domain", "https://a.b.models.test/v1", true},
      {"the model domain itself", "https://models.test/v1", false},
      {"name that only ends like the domain", "https://evilmodels.test/v1", false},
      {"loopback on its port", "http://127.0.0.1:3000/api", true},
      {"loopback on another port", "http://127.0.0.1:3001/api", false},
      {"loopback without a port", "http://127.0.0.1/api", false},
      {"loopback rule on any port", "http://127.0.0.2:45678/api", true},
      {"loopback look-alike host", "http://127.0.0.2.evil.test:45678/api", false},
      {"other scheme", "ftp://api.product.test/", false},
      {"file URL", "file:///etc/passwd", false},
      {"not a URL", "api.product.test/api", false},
  };
  auto t = tables();
  for (const auto& c : cases) {
    testing::expect_decision(t.check_http_url(c.url), c.allowed, kHttpUrlRefusalPrefix, c.url,
                             c.behaviour);
  }
}

TEST(HttpScope, PlainHttpRowNeverReachesARemoteHost) {
  // Even a rule that names a remote host for plain http (the build refuses to generate one)
  // admits nothing: bearer tokens do not leave the machine unencrypted.
  constexpr HttpAllowRule rule{"http", "api.product.test", PortRule::kAny, 0};
  // The rule is tried directly instead of through tables(), with host, scheme and port all
  // fitting, so the refusal can come only from http_rule_matches itself.
  auto parts = parse_http_url("http://api.product.test/api");
  ASSERT_TRUE(parts);
  EXPECT_FALSE(http_rule_matches(rule, *parts));
}

// The hosts here appear in no HTTP rule, yet the links open: this check looks at the form of the
// link and its scheme, not at kRules. Web links need the "//" after the scheme, so
// "https:example.test" is refused, while mailto: and tel: do without it.
TEST(OpenerScope, OpensWebMailAndPhoneLinksOnly) {
  struct Case {
    const char* behaviour;
    std::string url;
    bool allowed;
  } cases[] = {
      {"https page", "https://docs.example.test/guide?x=1", true},
      {"http page", "http://example.test/", true},
      {"mail address", "mailto:help@example.test", true},
      {"phone number", "tel:+861012345678", true},
      {"scheme written in capitals", "HTTPS://example.test/", true},
      {"local file", "file:///etc/passwd", false},
      {"script", "javascript:alert(1)", false},
      {"script in mixed case", "JavaScript:alert(1)", false},
      {"other scheme", "smb://server/share", false},
      {"scheme only as a prefix", "https:example.test", false},
      {"line break inside", "https://example.test/\nx", false},
      {"no scheme", "example.test", false},
  };
  auto t = tables();
  for (const auto& c : cases) {
    testing::expect_decision(t.check_open_url(c.url), c.allowed, kOpenUrlRefusalPrefix, c.url,
                             c.behaviour);
  }
}

TEST(LoopbackHost, RecognisesOnlyTheLoopbackRange) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},   {"127.255.10.1", true},
      {"::1", true},         {"localhost", true},
      {"128.0.0.1", false},  {"127.0.0.256", false},
      {"127.0.0", false},    {"127.0.0.1.evil.test", false},
      {"127.00.0.1", false}, {"0x7f.0.0.1", false},
      {"10.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace dravnel::config
