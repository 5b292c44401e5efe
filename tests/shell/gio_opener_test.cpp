#include "platform/linux/gio_opener.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace dravnel::platform::linux_desktop {
namespace {

// "Open with" takes an installed application's id from the page; a command line or a program
// path in its place is refused, and nothing runs.
TEST(GioOpener, OpenWithRunsNoCommandLine) {
  testing::TempDir dir;
  const auto file = dir.write("doc.txt", "text");
  const auto marker = dir / "ran";
  const std::string touch = "touch " + marker.string();
  struct Case {
    const char* name;
    std::string with;
  };
  const std::vector<Case> cases = {
      {"a command line", touch},
      {"a shell", "sh -c '" + touch + "'"},
      {"a program path", "/usr/bin/touch"},
      {"an id that is not installed", "no.such.application.desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GioOpener opener;
    auto opened = opener.open_path(file, c.with);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), std::string(kUnknownApplication) + c.with);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace dravnel::platform::linux_desktop
