/*
 * Runs the hot-swap commands through the router against one instance set up on a temporary base
 * directory. The configuration set by one call is read back by a later one, so the calls form a
 * sequence and not a set of independent checks.
 */
#include "app/shell/extensions/hotswap.h"

#include <gtest/gtest.h>

#include "extensions_fixture.h"
#include "hotswap/init.h"
#include "support/temp_dir.h"

namespace dravnel::app::shell {
namespace {

TEST(HotswapExtension, CommandsThroughTheRouter) {
  testing::TempDir base;
  Extensions ext;
  hotswap::InitOptions options{
      .settings_json = R"({"endpoint":"http://127.0.0.1:9/{{current_sequence}}","pubkey":"k","require_https":false})",
      .base_dir = base.path()};
  auto made = hotswap::hotswap_init(config::build_context(), options);
  ASSERT_TRUE(made) << made.error();
  register_hotswap_extension(ext.router, made->second.setup(ext.events));

  struct Case {
    const char* cmd;
    Json args;
    std::string answer;  // the JSON text, or the failure text
  } cases[] = {
      {"plugin:hotswap|hotswap_current_version", Json::object(),
       R"({"version":null,"sequence":0,"binary_version":"0.11.1","active":false})"},
      {"plugin:hotswap|hotswap_configure", Json{{"channel", 3}},
       "invalid args `channel` for command `plugin:hotswap|hotswap_configure`: expected a string"},
      {"plugin:hotswap|hotswap_configure", Json{{"headers", {{"A", 1}}}},
       "invalid args `headers` for command `plugin:hotswap|hotswap_configure`: expected a string or null for A"},
      {"plugin:hotswap|hotswap_configure", Json{{"channel", "beta"}, {"headers", {{"A", "1"}, {"B", nullptr}}}}, "null"},
      {"plugin:hotswap|hotswap_get_config", Json::object(), R"({"channel":"beta","endpoint":null,"headers":{"A":"1"}})"},
      {"plugin:hotswap|hotswap_activate", Json::object(), "no pending update \u2014 call check first"},
      {"plugin:hotswap|hotswap_notify_ready", Json::object(), "null"},
      {"plugin:hotswap|hotswap_unknown", Json::object(), "Command plugin:hotswap|hotswap_unknown not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto result = ext.call(c.cmd, c.args);
    // Success and failure share one expected text, so a case does not state which of the two it
    // got; the wording has to tell them apart.
    EXPECT_EQ(result ? result->json : result.error(), c.answer) << c.cmd << " " << c.args.dump();
  }
}

}  // namespace
}  // namespace dravnel::app::shell
