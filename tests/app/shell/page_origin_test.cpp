/*
 * Checks two decisions about URLs from plain tables: which URIs belong to the application's own
 * page, and which external URLs are acceptable.
 */
#include "app/shell/page_origin.h"

#include <gtest/gtest.h>

#include <vector>

namespace dravnel::app::shell {
namespace {

TEST(PageOrigin, OnlyTheApplicationsOwnOriginCounts) {
  struct Case {
    const char* uri;
    bool app;
  };
  const std::vector<Case> cases = {
      {"app://localhost/index.html", true}, {"app://localhost", true},
      {"app://localhost?x", true},          {"app://localhost.evil/", false},
      {"app://localhostx/", false},         {"https://localhost/", false},
      {"APP://localhost/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_origin(c.uri), c.app) << c.uri;

  for (const char* ok_url : {"https://a.b/", "http://a.b", "mailto:x@y.z", "tel:123", "HTTPS://A.B/"})
    EXPECT_TRUE(check_external_url(ok_url)) << ok_url;
  // A permitted scheme is not enough: https: with nothing after it is refused.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "dravnel://session/x", "https:", "nonsense"})
    EXPECT_FALSE(check_external_url(bad)) << bad;
}

}  // namespace
}  // namespace dravnel::app::shell
