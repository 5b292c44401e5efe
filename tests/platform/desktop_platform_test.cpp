/*
 * Exercises two Linux desktop helpers against files in a temporary directory. One test hands
 * GioOpener values that name no installed application and expects an error that repeats the value,
 * with no side effect. The other writes a tray icon, loads it back through gdk-pixbuf, and checks
 * its dimensions and permission bits.
 */
#include "platform/linux/gio_opener.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/linux/tray_indicator.h"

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
  // Either of the first two cases would create this file if its text were run as a command.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(TrayIcon, WrittenAsAPrivatePngOfTheAskedSize) {
  testing::TempDir dir;
  const auto file = dir / "tray" / "icon.png";
  const std::string rgba(32 * 32 * 4, '\x7f');
  // The source is 32 * 32 * 4 = 4096 bytes of RGBA, and the written image is scaled to 36x36.
  ASSERT_TRUE(write_rgba_png(file, rgba, 32, 32, 36));
  GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(image), 36);
  EXPECT_EQ(gdk_pixbuf_get_height(image), 36);
  g_object_unref(image);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A 16x16 image takes 1024 bytes, but the buffer still holds 4096, so the call fails.
  auto wrong = write_rgba_png(dir / "bad.png", rgba, 16, 16, 36);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "icon data does not match its size");
}

}  // namespace
}  // namespace dravnel::platform::linux_desktop
