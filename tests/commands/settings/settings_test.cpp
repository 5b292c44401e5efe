/*
 * Tests the settings commands by writing through one command and reading back through another, or
 * through the configuration library, over a temporary home directory. The registry is filled once
 * per test in the fixture, so values persist between commands of one test but not between tests.
 * The managed directory test builds its own registries, since it needs a different root for each
 * row.
 */
#include <gtest/gtest.h>

#include "commands/settings/settings_commands.h"
#include "dravnel_config/config_file.h"
#include "settings_fixture.h"
#include "support/temp_dir.h"

namespace dravnel::commands::settings {
namespace {

using dravnel::testing::run_command;
using dravnel::testing::TempDir;

struct SettingsCommands : ::testing::Test {
  TempDir home;
  CommandRegistry registry;
  void SetUp() override {
    // Both paths lie under the temporary home, so the config file the commands write goes away
    // from the real one.
    ASSERT_TRUE(register_settings_commands(
        registry, {.home = home.path(), .sessions_root = home / "Dravnel/sessions"}));
  }
};

TEST_F(SettingsCommands, AutoStartDefaultsToTrueAndRoundTrips) {
  EXPECT_EQ(*run_command(registry, kGetAutoStart), true);
  // Reading the default must not create the file: true is the answer for an absent setting, not a
  // stored value.
  EXPECT_FALSE(std::filesystem::exists(home / ".dravnel/.vestomar/config.toml"));
  ASSERT_TRUE(run_command(registry, kSetAutoStart, {{"enabled", false}}).has_value());
  EXPECT_EQ(*run_command(registry, kGetAutoStart), false);
  ASSERT_TRUE(run_command(registry, kSetAutoStart, {{"enabled", true}}).has_value());
  EXPECT_EQ(*run_command(registry, kGetAutoStart), true);
}

TEST_F(SettingsCommands, ShortcutTextsRoundTripExactly) {
  // The texts include a backslash, an empty string and one that tries to close its TOML string and
  // open a table [x]. They come back unchanged only if the writer escapes quotes, backslashes and
  // line breaks.
  for (std::string shortcut : {"Alt+A", "Control+=", "Control+\\", "", "Shift+\"\n[x]\ny = 1"}) {
    ASSERT_TRUE(run_command(registry, kSetQuickWakeShortcut, {{"shortcut", shortcut}}).has_value());
    EXPECT_EQ(*run_command(registry, kGetQuickWakeShortcut), shortcut);
  }
}

TEST_F(SettingsCommands, ApiKeyIsStoredEvenWithoutAKeyLine) {
  // The provider table exists but has no token line, so the command has to add one and not merely
  // replace a value.
  home.write(".dravnel/.vestomar/config.toml", "model = \"m\"\n\n[model_providers.quorridane]\nname = \"q\"\n");
  ASSERT_TRUE(run_command(registry, kSetApiKey, {{"token", "sk-\"1\""}}).has_value());
  // Read through the library and not a command, which shows that the quotes in the token were
  // escaped in the file and restored on reading.
  EXPECT_EQ(dravnel_config::read_experimental_bearer_token(home.path()), "sk-\"1\"");
}

TEST_F(SettingsCommands, MissingOrWrongArgumentsAreRefused) {
  struct Case {
    std::string_view command;
    Json args;
    std::string error;
  } cases[] = {
      {kSetAutoStart, Json::object(), "command set_auto_start missing required key enabled"},
      {kSetQuickWakeShortcut, Json::object(), "command set_quick_wake_shortcut missing required key shortcut"},
      {kSetApiKey, Json::object(), "command dravnel_set_api_key missing required key token"},
  };
  for (const auto& c : cases) {
    auto result = run_command(registry, c.command, c.args);
    ASSERT_FALSE(result.has_value()) << c.command;
    EXPECT_EQ(result.error(), c.error);
  }
  auto wrong = run_command(registry, kSetAutoStart, {{"enabled", "yes"}});
  ASSERT_FALSE(wrong.has_value());
  // Only the start is compared, so the rest of the message, after the command name, is left open.
  EXPECT_TRUE(wrong.error().starts_with("invalid args `enabled` for command `set_auto_start`"));
  // Checked after all the refused calls: none of them may leave a config file behind.
  EXPECT_FALSE(std::filesystem::exists(home / ".dravnel/.vestomar/config.toml"));
}

TEST(ManagedDirectoryRoot, AnswersTheSessionsRootOrTheUtf8Text) {
  struct Case {
    // The bytes 0xff and 0xfe never occur in valid UTF-8, so the second path cannot be answered as
    // text and must give an error, while the Chinese characters pass unchanged.
    std::filesystem::path root;
    Result<std::string> answer;
  } cases[] = {
      {"/home/测试/Dravnel", std::string("/home/测试/Dravnel")},
      {std::string("/home/\xff\xfe/Dravnel"), fail(std::string(kPathNotUtf8))},
  };
  for (const auto& c : cases) {
    CommandRegistry registry;
    // Registration and this command must work without a home directory, since the answer depends
    // only on sessions_root.
    ASSERT_TRUE(register_settings_commands(registry, {.home = std::nullopt, .sessions_root = c.root}));
    auto result = run_command(registry, kGetManagedDirectoryRoot);
    if (c.answer) {
      EXPECT_EQ(*result, *c.answer);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.answer.error());
    }
  }
}

}  // namespace
}  // namespace dravnel::commands::settings
