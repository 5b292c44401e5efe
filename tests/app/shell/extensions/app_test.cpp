/*
 * Asks the app extension through the router for the application's name, version and identifier.
 * Each answer is compared as JSON text, so the quotes belong to the expected value, which matches
 * what the fixture put into its dependencies.
 */
#include "app/shell/extensions/app.h"

#include <gtest/gtest.h>

#include "extensions_fixture.h"

namespace dravnel::app::shell {
namespace {

TEST(AppExtension, AnswersTheApplicationsNameVersionAndIdentifier) {
  Extensions ext;
  for (const auto& [cmd, want] : {std::pair{"plugin:app|name", R"("Dravnel")"},
                                  std::pair{"plugin:app|version", R"("0.11.1")"},
                                  std::pair{"plugin:app|identifier", R"("cn.dravnel")"}}) {
    auto answer = ext.call(cmd);
    ASSERT_TRUE(answer) << cmd << ": " << answer.error();
    EXPECT_EQ(answer->json, want) << cmd;
  }
}

}  // namespace
}  // namespace dravnel::app::shell
