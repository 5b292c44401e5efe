/*
 * Checks how lines logged by the page reach the application's log: the mapping of levels, the Info
 * floor, and the cutting of long messages. The helper functions are tested directly with small
 * values, then the whole path through the router with a memory sink in place.
 */
#include "app/shell/extensions/log.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "extensions_fixture.h"
#include "utils/log.h"
#include "utils/log_memory.h"

namespace dravnel::app::shell {
namespace {

TEST(LogExtension, PageLevelsMapToLogLevelsAndInfoIsTheFloorOfTheFile) {
  // A number outside 1 to 5, here 9, counts as Info.
  const std::vector<std::pair<std::int64_t, log::Level>> cases = {
      {1, log::Level::Trace}, {2, log::Level::Debug}, {3, log::Level::Info},
      {4, log::Level::Warn},  {5, log::Level::Error}, {9, log::Level::Info}};
  for (auto [page, want] : cases) EXPECT_EQ(log_level_from_page(page), int(want)) << page;

  Extensions ext;
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink, log::Level::Info);
  ASSERT_TRUE(ext.call("plugin:log|log", Json{{"level", 1}, {"message", "trace line"}}));
  ASSERT_TRUE(ext.call("plugin:log|log", Json{{"level", 4}, {"message", "warn line"}}));
  // The sink is taken off before its lines are checked, so a failing check below cannot leave it
  // installed for later tests.
  log::set_sink(nullptr);
  ASSERT_EQ(sink->lines().size(), 1u);
  EXPECT_EQ(sink->lines()[0].message, "warn line");
  EXPECT_EQ(sink->lines()[0].target, kWebViewLogTarget);
}

TEST(LogExtension, LongPageLinesKeepTheirHeadAndAVisibleCutMark) {
  struct Case {
    std::string message;
    std::size_t limit;
    std::string want;
  };
  // Limits and cut counts are in bytes. With limit 4, "abcdefghij" keeps 4 of 10 bytes and reports
  // 6. "abcédef" has 8 bytes and byte 4 falls inside "é", so 3 are kept and 5 reported.
  const std::vector<Case> cases = {
      {"short", 8, "short"},
      {"exactly8", 8, "exactly8"},
      {"abcdefghij", 4, "abcd [… 6 bytes cut]"},
      // "é" is two bytes: a cut inside it backs up to the character's start.
      {"abc\xC3\xA9" "def", 4, "abc [… 5 bytes cut]"},
  };
  for (const auto& c : cases) EXPECT_EQ(cap_page_line(c.message, c.limit), c.want) << c.message;

  Extensions ext;
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink, log::Level::Info);
  ASSERT_TRUE(ext.call("plugin:log|log", Json{{"level", 3}, {"message", std::string(10 * 1024 * 1024, 'x')}}));
  log::set_sink(nullptr);
  ASSERT_EQ(sink->lines().size(), 1u);
  EXPECT_EQ(sink->lines()[0].message,
            std::string(kPageLineLimit, 'x') + " [… " + std::to_string(10 * 1024 * 1024 - kPageLineLimit) + " bytes cut]");
}

}  // namespace
}  // namespace dravnel::app::shell
