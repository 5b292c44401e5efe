#include "app/shell/extensions/http.h"

#include <gtest/gtest.h>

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
  auto unknown = ext.call("plugin:http|fetch_send", Json{{"rid", 99}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown request id: 99");
}

}  // namespace
}  // namespace dravnel::app::shell
