/*
 * Exercises the XDG login item at three levels: the quoting of the Exec value, the enable, disable
 * and query commands run through a registry, and the reading of entry files prepared in advance.
 * The XDG tests answer environment lookups from a temporary directory, so the entry path resolves
 * there and not in the real configuration folder. Where the program path matters it comes from a
 * lambda too, which fixes the text that a matching Exec line must hold.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "commands/settings/autostart_commands.h"
#include "platform/login_item.h"
#include "settings_fixture.h"
#include "support/temp_dir.h"

namespace dravnel::commands::settings {
namespace {

using dravnel::testing::run_command;
using dravnel::testing::TempDir;

// The root is captured by value, so the returned lookup keeps no reference to dir. Variables other
// than these two read as unset and passwd_home gives nothing, so the real account cannot supply a
// path.
paths::Environment config_home_env(const TempDir& dir) {
  return {.get = [root = dir.path()](std::string_view name) -> std::optional<std::string> {
            if (name == "XDG_CONFIG_HOME") return (root / "config").string();
            if (name == "HOME") return (root / "home").string();
            return std::nullopt;
          },
          .passwd_home = [] { return std::optional<std::string>(); }};
}

// Binary mode keeps line endings as stored, so comparisons are byte for byte. A file that cannot
// be opened reads as an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(DesktopExecValue, QuotesAndEscapesThePath) {
  // The expected texts are raw strings, so a backslash shown here is a backslash in the result. A
  // quote, dollar sign or backtick gains two backslashes, a single backslash becomes four, and a
  // percent sign is doubled.
  struct Case {
    std::string path;
    std::string exec;
  } cases[] = {
      {"/opt/dravnel/dravnel", R"("/opt/dravnel/dravnel")"},
      {"/home/a b/Dravnel", R"("/home/a b/Dravnel")"},
      {"/x/\"q\"/d", R"("/x/\\"q\\"/d")"},
      {"/x/$HOME`id`", R"("/x/\\$HOME\\`id\\`")"},
      {"/x/back\\slash", R"("/x/back\\\\slash")"},
      {"/x/100%", R"("/x/100%%")"},
  };
  for (const auto& c : cases) {
    auto exec = platform::desktop_exec_value(c.path);
    ASSERT_TRUE(exec.has_value()) << c.path;
    EXPECT_EQ(*exec, c.exec) << c.path;
  }
  // A line break would split the Exec line in two, so such a path yields no value instead of an
  // escaped one.
  EXPECT_FALSE(platform::desktop_exec_value("/x/line\nbreak").has_value());
}

TEST(XdgAutostart, CommandsWriteReadAndRemoveOneEntry) {
  TempDir dir;
  auto item = std::make_shared<platform::XdgAutostart>(
      config_home_env(dir), [] { return Result<std::filesystem::path>("/opt/my apps/dravnel"); });
  CommandRegistry registry;
  ASSERT_TRUE(register_autostart_commands(registry, item));
  const auto entry = dir / "config/autostart/cn.dravnel.desktop";
  ASSERT_EQ(item->entry_path(), entry);

  EXPECT_EQ(*run_command(registry, kAutostartIsEnabled), false);
  EXPECT_EQ(*run_command(registry, kAutostartDisable), nullptr);  // nothing to remove: done

  ASSERT_TRUE(run_command(registry, kAutostartEnable).has_value());
  EXPECT_EQ(read_text(entry),
            "[Desktop Entry]\nType=Application\nName=Dravnel\nExec=\"/opt/my apps/dravnel\"\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_FALSE(std::filesystem::exists(entry.string() + ".tmp"));
  EXPECT_EQ(*run_command(registry, kAutostartIsEnabled), true);

  ASSERT_TRUE(run_command(registry, kAutostartDisable).has_value());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(*run_command(registry, kAutostartIsEnabled), false);
}

TEST(XdgAutostart, EntriesSwitchedOffOrForAnotherProgramReadAsDisabled) {
  const std::string head = "[Desktop Entry]\nType=Application\nName=Dravnel\n";
  // A missing X-GNOME-Autostart-enabled key counts as on, and CRLF line endings are accepted.
  // Hidden=true switches the entry off only inside the main group: under [Desktop Action x] it has
  // no effect.
  struct Case {
    std::string text;
    bool enabled;
  } cases[] = {
      {head + "Exec=\"/opt/dravnel\"\n", true},
      {head + "Exec=\"/opt/dravnel\"\r\nX-GNOME-Autostart-enabled=true\r\n", true},
      {head + "Exec=\"/opt/dravnel\"\nHidden=true\n", false},
      {head + "Exec=\"/opt/dravnel\"\nX-GNOME-Autostart-enabled=false\n", false},
      {head + "Exec=\"/old/place/dravnel\"\n", false},
      {head + "Exec=\"/opt/dravnel\"\n[Desktop Action x]\nHidden=true\n", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("config/autostart/cn.dravnel.desktop", c.text);
    platform::XdgAutostart item(config_home_env(dir),
                                [] { return Result<std::filesystem::path>("/opt/dravnel"); });
    auto enabled = item.is_enabled();
    ASSERT_TRUE(enabled.has_value()) << c.text;
    EXPECT_EQ(*enabled, c.enabled) << c.text;
  }
}

TEST(XdgAutostart, ConfigFolderDefaultsToTheHomeConfig) {
  TempDir dir;
  paths::Environment env{.get = [&](std::string_view name) -> std::optional<std::string> {
                           if (name == "HOME") return dir.path().string();
                           // A relative XDG_CONFIG_HOME is passed over, so the path falls back to
                           // .config under HOME.
                           if (name == "XDG_CONFIG_HOME") return std::string("relative/config");
                           return std::nullopt;
                         },
                         .passwd_home = [] { return std::optional<std::string>(); }};
  platform::XdgAutostart item(env);
  EXPECT_EQ(item.entry_path(), dir / ".config/autostart/cn.dravnel.desktop");
}

}  // namespace
}  // namespace dravnel::commands::settings
