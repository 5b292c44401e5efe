/*
 * Reduces URL text to a lower-cased scheme, host and port, and tests those parts against one
 * allow-list row per call. Parsing has to come first, because the matching helpers compare bytes
 * and rely on the case folding and host shape that parse_http_url establishes. No state is kept
 * between calls.
 */
#include "config/url_scope.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <string>

namespace dravnel::config {
namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

bool is_control_or_space(char c) {
  // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass as a control
  // character without this cast.
  auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f;
}

// Host characters after lower-casing: DNS labels, dotted IPv4 and (bracket-less) IPv6 literals.
bool valid_host(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  if (host.find("..") != std::string_view::npos) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
  });
}

int default_port(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return -1;
}

bool port_matches(const HttpAllowRule& rule, const UrlParts& url) {
  switch (rule.port_rule) {
    case PortRule::kAny:
      return true;
    case PortRule::kExact:
      return url.port == rule.port;
    case PortRule::kDefault:
      return url.port == -1 || url.port == default_port(url.scheme);
  }
  return false;
}

bool host_matches(std::string_view rule_host, std::string_view host) {
  if (rule_host.starts_with("*.")) {
    // Keeping the dot makes the suffix test respect label borders: "a.example.test" matches, while
    // "badexample.test" and the bare "example.test" do not.
    std::string_view domain = rule_host.substr(1);  // ".example.test"
    // At least one whole label in front of the domain; labels are never empty (valid_host).
    return host.size() > domain.size() && host.ends_with(domain);
  }
  return host == rule_host;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

Result<UrlParts> parse_http_url(std::string_view url) {
  // This must precede the c_str() call below, where an embedded NUL would end the text early and
  // leave GLib judging a shorter URL. Backslashes are refused because some clients read them as
  // slashes, which moves the end of the host.
  if (url.empty() || std::any_of(url.begin(), url.end(), is_control_or_space) ||
      url.find('\\') != std::string_view::npos) {
    return fail("not a URL");
  }
  // GLib decodes a percent-encoded host whatever the flags; an HTTP client might not, so such a
  // host is refused rather than judged in a form the request may not use.
  std::size_t authority = url.find("://");
  if (authority != std::string_view::npos) {
    std::string_view rest = url.substr(authority + 3);
    if (rest.substr(0, rest.find_first_of("/?#")).find('%') != std::string_view::npos) {
      return fail("URL host is percent-encoded");
    }
  }
  std::string text(url);
  GError* raw_error = nullptr;
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &raw_error));
  std::unique_ptr<GError, ErrorDeleter> error(raw_error);
  if (!uri) return fail(error ? error->message : "not a URL");
  if (g_uri_get_userinfo(uri.get()) != nullptr) return fail("URL carries user information");
  const char* host = g_uri_get_host(uri.get());
  if (host == nullptr) return fail("URL has no host");
  UrlParts parts;
  parts.scheme = lower(g_uri_get_scheme(uri.get()));
  parts.host = lower(host);
  parts.port = g_uri_get_port(uri.get());
  if (!valid_host(parts.host)) return fail("URL host is not a host name or address");
  return parts;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::string_view rest = host;
  while (true) {
    std::size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    // At most three digits keeps the value below 1000, so it cannot overflow. Leading zeros are
    // refused because some address parsers read them as octal.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size() || value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  return parts == 4;
}

bool http_rule_matches(const HttpAllowRule& rule, const UrlParts& url) {
  // The comparison is case-sensitive and the parsed scheme is lower case, so a row spelled "HTTPS"
  // would never match.
  if (url.scheme != rule.scheme) return false;
  // Plain http carries bearer tokens in the clear: only to this machine.
  if (url.scheme == "http" && !is_loopback_host(url.host)) return false;
  if (url.scheme != "http" && url.scheme != "https") return false;
  return host_matches(rule.host, url.host) && port_matches(rule, url);
}

}  // namespace dravnel::config
