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
  const std::vector<std::pair<std::int64_t, log::Level>> cases = {
      {1, log::Level::Trace}, {2, log::Level::Debug}, {3, log::Level::Info},
      {4, log::Level::Warn},  {5, log::Level::Error}, {9, log::Level::Info}};
  for (auto [page, want] : cases) EXPECT_EQ(log_level_from_page(page), int(want)) << page;

  Extensions ext;
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink, log::Level::Info);
  ASSERT_TRUE(ext.call("plugin:log|log", Json{{"level", 1}, {"message", "trace line"}}));
  ASSERT_TRUE(ext.call("plugin:log|log", Json{{"level", 4}, {"message", "warn line"}}));
  log::set_sink(nullptr);
  ASSERT_EQ(sink->lines().size(), 1u);
  EXPECT_EQ(sink->lines()[0].message, "warn line");
  EXPECT_EQ(sink->lines()[0].target, kWebViewLogTarget);
}

}  // namespace
}  // namespace dravnel::app::shell
