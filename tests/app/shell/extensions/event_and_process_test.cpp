/*
 * Sends page events and exit requests through the router and reads the outcome from the fixture's
 * recorders. One test lets the page emit and the other does not, which is the fixture's only
 * switch between them.
 */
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
  // The fixture records a restart as -1 in the same list as exit codes, so this one comparison
  // proves both calls and their order.
  EXPECT_EQ(ext.exits, (std::vector<int>{3, -1}));
}

// Outside automation the page cannot put events on the back end's road; listen names its event
// like emit does.
TEST(EventAndProcessExtensions, PageEventsOnlyUnderAutomationAndListenNeedsAnEvent) {
  Extensions ext(/*page_may_emit=*/false);
  for (const char* cmd : {"plugin:event|emit", "plugin:event|emit_to"}) {
    auto refused = ext.call(cmd, Json{{"event", "ping"}});
    ASSERT_FALSE(refused) << cmd;
    // The refusal reads like that of a command that does not exist, not like an ACL refusal.
    EXPECT_EQ(refused.error(), command_not_found_text(cmd));
  }
  EXPECT_TRUE(ext.events->events().empty());

  auto listen = ext.call("plugin:event|listen", Json::object());
  ASSERT_FALSE(listen);
  EXPECT_EQ(listen.error(), "command plugin:event|listen missing required key event");
  EXPECT_TRUE(ext.call("plugin:event|listen", Json{{"event", "ping"}}));
}

}  // namespace
}  // namespace dravnel::app::shell
