#pragma once
// URL rules of the capability scopes: the HTTP allow list (scheme, host, port; every path on the
// host). The opener's URL patterns are whole-string wildcards (wildcard.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace dravnel::config {

enum class PortRule : std::uint8_t {
  kDefault,  // no port in the URL, or the scheme's default port
  kAny,
  kExact,
};

// One row of the HTTP allow list. `host` is an exact host name or address, or "*.<domain>" for
// any host with at least one more label under the domain. Plain "http" rows are only ever
// loopback hosts; the build refuses any other.
struct HttpAllowRule {
  std::string_view scheme;
  std::string_view host;
  PortRule port_rule = PortRule::kDefault;
  std::uint16_t port = 0;  // kExact only
};

// The parts of an absolute URL that the rules look at. Host in lower case, without brackets for
// IPv6 literals; port -1 when the URL names none.
struct UrlParts {
  std::string scheme;
  std::string host;
  int port = -1;
};

// Parses with GLib. Refused (error): unparsable text, NUL or control bytes, a user-info part, a
// missing or percent-encoded host, characters a DNS name or address cannot hold.
Result<UrlParts> parse_http_url(std::string_view url);

// 127.0.0.0/8 in dotted-quad form, "::1" and "localhost".
bool is_loopback_host(std::string_view host);

// Whether `url` is allowed by `rule`: same scheme, host labels equal (or under the domain of a
// "*." rule, compared label by label), port per the rule, and plain http only to loopback hosts.
bool http_rule_matches(const HttpAllowRule& rule, const UrlParts& url);

}  // namespace dravnel::config
