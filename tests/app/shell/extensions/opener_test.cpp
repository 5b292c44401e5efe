/*
 * Checks which URLs and paths the opener extension passes on, using the fixture's recording
 * opener, so nothing is really opened. Admitted cases must reach the opener exactly once and
 * refused ones not at all.
 */
#include "app/shell/extensions/opener.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "extensions_fixture.h"

namespace dravnel::app::shell {
namespace {

TEST(OpenerExtension, OpensOnlyWhatItsScopesAdmit) {
  struct Case {
    const char* name;
    std::string cmd;
    Json args;
    // Without a value the call must succeed; otherwise this is the exact error, which repeats the
    // refused URL or path.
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
    // Made anew for each case, so the recorded calls start at none and the counts below belong to
    // this case alone.
    Extensions ext;
    auto result = ext.call(c.cmd, c.args);
    if (c.refusal) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.refusal);
      // An error alone would not be enough: the opener must not have been reached before the
      // refusal.
      EXPECT_TRUE(ext.opener->calls().empty());
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(ext.opener->calls().size(), 1u);
    }
  }
}

}  // namespace
}  // namespace dravnel::app::shell
