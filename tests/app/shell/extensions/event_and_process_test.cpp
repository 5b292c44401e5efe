#include "app/shell/extensions/event.h"
#include "app/shell/extensions/process.h"

#include <gtest/gtest.h>

#include "extensions_fixture.h"

namespace dravnel::app::shell {
namespace {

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

}  // namespace
}  // namespace dravnel::app::shell
