/*
 * Checks what the http extension refuses before a request id exists: first URLs outside the allow
 * list, then methods and headers on a URL that the list admits. The fetch command only has to
 * answer with an id or an error here; no test goes on to send a request under an id it was given.
 */
#include "app/shell/extensions/http.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "config/build_config.h"
#include "extensions_fixture.h"

namespace dravnel::app::shell {
namespace {

TEST(HttpExtension, UrlsOutsideTheAllowListAreRefusedBeforeAnyRequest) {
  Extensions ext;
  for (const char* url : {"https://evil.test/api", "http://10.0.0.1:3000/", "file:///etc/passwd"}) {
    auto result = ext.call("plugin:http|fetch", Json{{"url", url}, {"method", "GET"}});
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error(), std::string("url not allowed on the configured scope: ") + url);
  }
  // No fetch has succeeded on this fixture, so no id has been handed out and 99 must be unknown.
  auto unknown = ext.call("plugin:http|fetch_send", Json{{"rid", 99}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown request id: 99");
}

// A URL the allow list admits, so that only the method and headers decide.
std::string allowed_url() {
  for (const auto& rule : config::built_in_config().http_allow_list) {
    if (rule.host.find('*') != std::string_view::npos) continue;
    const std::string port = rule.port_rule == config::PortRule::kExact ? fmt::format(":{}", rule.port) : "";
    return fmt::format("{}://{}{}/", rule.scheme, rule.host, port);
  }
  // Without a usable rule the result is empty, and the caller's assertion stops the test there
  // instead of letting every case fail on the URL.
  return {};
}

// What reaches the HTTP library must be one request: the method an HTTP token, no header that
// breaks its line, and none of the headers a browser's fetch keeps for itself. Each is refused
// before a request id is handed out.
TEST(HttpExtension, RefusesMethodsAndHeadersThatCouldSmuggleARequest) {
  const std::string url = allowed_url();
  ASSERT_FALSE(url.empty());
  Extensions ext;
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string name;
    std::string method;
    Headers headers;
    std::string want;
  };
  // The length is given because a plain C string would end at the NUL and leave just "a", which is
  // a valid value.
  const std::string nul("a\0b", 3);
  // The expected texts also fix the spelling: a forbidden header is named as the page wrote it
  // ("host" stays in lower case), while a forbidden method is named in upper case ("connect"
  // becomes CONNECT). The method override case carries the value TRACE, a method that is itself
  // forbidden.
  const Case cases[] = {
      {"a second request in the method", "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\nGET", {},
       "invalid HTTP method: not a token"},
      {"a space in the method", "GET /", {}, "invalid HTTP method: not a token"},
      {"an empty method", "", {}, "invalid HTTP method: not a token"},
      {"CR LF in a value", "GET", {{"X-A", "1\r\nHost: x"}}, "invalid header X-A: CR, LF or NUL"},
      {"NUL in a value", "GET", {{"X-A", nul}}, "invalid header X-A: CR, LF or NUL"},
      {"LF in a name", "GET", {{"X-A\nHost", "x"}}, "invalid header name"},
      {"a colon in a name", "GET", {{"X-A: 1", "x"}}, "invalid header name"},
      {"an empty name", "GET", {{"", "x"}}, "invalid header name"},
      {"Host", "GET", {{"host", "x"}}, "forbidden header host"},
      {"Content-Length", "POST", {{"Content-Length", "0"}}, "forbidden header Content-Length"},
      {"Transfer-Encoding", "POST", {{"Transfer-Encoding", "chunked"}}, "forbidden header Transfer-Encoding"},
      {"Connection", "GET", {{"Connection", "close"}}, "forbidden header Connection"},
      {"Cookie", "GET", {{"Cookie", "a=b"}}, "forbidden header Cookie"},
      {"a Proxy- header", "GET", {{"Proxy-Authorization", "x"}}, "forbidden header Proxy-Authorization"},
      {"a Sec- header", "GET", {{"Sec-Fetch-Site", "x"}}, "forbidden header Sec-Fetch-Site"},
      {"a method override", "GET", {{"X-HTTP-Method-Override", "TRACE"}}, "forbidden header X-HTTP-Method-Override"},
      {"the TRACE method", "TRACE", {}, "forbidden HTTP method TRACE"},
      {"the CONNECT method", "connect", {}, "forbidden HTTP method CONNECT"},
  };
  for (const auto& c : cases) {
    Json headers = Json::array();
    // Headers travel as an array of [name, value] pairs, not as an object, and so does an empty
    // list.
    for (const auto& [n, v] : c.headers) headers.push_back(Json::array({n, v}));
    auto result = ext.call("plugin:http|fetch", Json{{"url", url}, {"method", c.method}, {"headers", headers}});
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.want) << c.name;
  }

  // Ordinary requests still get their id.
  for (const char* method : {"GET", "post", "PATCH", "M-SEARCH"}) {
    // These guard against refusing too much: a lower-case method passes, the hyphen in M-SEARCH is
    // a legal token character, and Authorization is not among the forbidden headers.
    auto ok = ext.call("plugin:http|fetch",
                       Json{{"url", url}, {"method", method},
                            {"headers", Json::array({Json::array({"Content-Type", "application/json"}),
                                                     Json::array({"Authorization", "Bearer x"})})}});
    EXPECT_TRUE(ok) << method << ": " << ok.error();
  }
}

}  // namespace
}  // namespace dravnel::app::shell
