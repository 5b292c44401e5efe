/*
 * Runs the config file functions against a temporary home: paths, creation of the default file,
 * single-setting writers, startup repair and the built-in skill. Each test reads the result back
 * from disk, as text, as parsed values or as file mode, since the exact bytes and the private mode
 * are part of what is promised. The functions take the home as an argument, and an absent home is
 * a case of its own.
 */
#include "dravnel_config/config_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dravnel_config/startup_steps.h"
#include "support/file_mode.h"
#include "support/temp_dir.h"
#include "utils/log.h"
#include "utils/log_memory.h"
#include "utils/os_error.h"

namespace dravnel::dravnel_config {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;
using testing::mode_of;


// Members are initialised in the order they are declared, so home must stay first: h and config
// are both built from its path. GoogleTest makes a new fixture for each test, so no test sees
// another's files.
class ConfigFile : public ::testing::Test {
 protected:
  TempDir home;
  Home h{home.path()};
  fs::path config = home.path() / ".dravnel/.vestomar/config.toml";
};

TEST_F(ConfigFile, PathsLieUnderTheHome) {
  EXPECT_EQ(data_root_dir(h), home.path() / ".dravnel");
  EXPECT_EQ(vestomar_home_dir(h), home.path() / ".dravnel/.vestomar");
  EXPECT_EQ(config_path(h), config);
  EXPECT_EQ(config_path(std::nullopt), std::nullopt);
  EXPECT_EQ(write_default_config(std::nullopt).error(), kNoHomeDirectory);
}

TEST_F(ConfigFile, DefaultFileIsCreatedPrivateAndOnlyOnce) {
  // Without a file the readers give nullopt, which differs from a value that is there but empty,
  // such as the token in the default file below.
  EXPECT_EQ(read_auto_start(h), std::nullopt);
  EXPECT_EQ(configured_model(h), std::nullopt);
  ASSERT_EQ(write_default_config(h), true);
  EXPECT_EQ(read_file(config), kDefaultConfigText);
  EXPECT_EQ(mode_of(config), 0600u);
  EXPECT_EQ(mode_of(config.parent_path()), 0700u);
  EXPECT_EQ(mode_of(config.parent_path().parent_path()), 0700u);
  EXPECT_EQ(configured_model(h), "tarvinosh1.0");
  EXPECT_EQ(read_auto_start(h), true);
  EXPECT_EQ(read_quick_wake_shortcut(h), "Alt+A");
  EXPECT_EQ(read_experimental_bearer_token(h), "");

  // The result has three outcomes: true for a file just created, false for one already there, and
  // an error. In the false case neither the text nor the mode may change, even when the mode is
  // wider than 0600.
  home.write(".dravnel/.vestomar/config.toml", "mine\n");
  ::chmod(config.c_str(), 0644);
  EXPECT_EQ(write_default_config(h), false);
  EXPECT_EQ(read_file(config), "mine\n");
  EXPECT_EQ(mode_of(config), 0644u);
}

TEST_F(ConfigFile, DanglingLinkAtThePathIsNotFollowed) {
  fs::create_directories(config.parent_path());
  // A plain existence check follows the link and reports nothing there, so creation must itself
  // refuse a taken name. That is why EEXIST is expected, and why the link's target must still be
  // missing afterwards.
  fs::create_symlink(home.path() / "elsewhere.toml", config);
  auto created = write_default_config(h);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), fmt::format(kWriteDefaultConfigFailed, os_error_text(EEXIST)));
  EXPECT_FALSE(fs::exists(home.path() / "elsewhere.toml"));
}

TEST_F(ConfigFile, RewriteMakesAReadableFilePrivate) {
  home.write(".dravnel/.vestomar/config.toml", "[settings]\nauto_start = true\n");
  ::chmod(config.c_str(), 0644);
  ASSERT_TRUE(write_auto_start(false, h));
  // The rewrite joins the lines again without the final line feed, so the expected text ends right
  // after false.
  EXPECT_EQ(read_file(config), "[settings]\nauto_start = false");
  EXPECT_EQ(mode_of(config), 0600u);
  EXPECT_EQ(read_auto_start(h), false);
}

TEST_F(ConfigFile, WritersCreateTheDefaultFileFirst) {
  // No file exists yet, so this call has to create the default one before it can change a line in
  // it. The key written next must leave the shortcut in place.
  ASSERT_TRUE(write_quick_wake_shortcut("Ctrl+=", h));
  EXPECT_EQ(read_quick_wake_shortcut(h), "Ctrl+=");
  ASSERT_TRUE(write_api_key_to_config("sk-\"x\"", h));
  EXPECT_EQ(read_experimental_bearer_token(h), "sk-\"x\"");
  std::string text = read_file(config);
  EXPECT_NE(text.find("quick_wake_shortcut = \"Ctrl+=\"\n"), std::string::npos);
  EXPECT_NE(text.find("experimental_bearer_token = \"sk-\\\"x\\\"\""), std::string::npos);
  EXPECT_EQ(mode_of(config), 0600u);
}

TEST_F(ConfigFile, WriteFailuresAreReported) {
  // The bytes ff and fe never occur in valid UTF-8, so the read step fails. The writer must then
  // stop before writing, or the user's file would be lost.
  home.write(".dravnel/.vestomar/config.toml", "\xff\xfe not text\n");
  auto written = write_auto_start(true, h);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), fmt::format(kReadConfigFailed, kInvalidUtf8));
  EXPECT_EQ(read_file(config), "\xff\xfe not text\n");

  // A regular file stands where a directory is needed, so the directories cannot be created.
  // Formatting the message with an empty detail leaves its fixed beginning, which spares the test
  // from naming the system's error text.
  TempDir blocked;
  blocked.write(".dravnel", "a file where the data root should be");
  auto created = write_default_config(Home{blocked.path()});
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().starts_with(fmt::format(kCreateConfigDirFailed, "")))
      << created.error();
}

// The agent start and the settings commands rewrite the file from different threads; each
// rewrite reads the whole file first, so without one lock around both a writer would put back
// what it read before another's change and lose that change.
TEST_F(ConfigFile, ConcurrentWritersKeepEachOthersChanges) {
  // The count is even, and this matters for auto_start: the last round has i = 60, 60 % 2 is 0, so
  // the final value written is false.
  constexpr int kRounds = 60;
  std::vector<std::thread> writers;
  writers.emplace_back([&] {
    // A failed ASSERT returns from the lambda only, so it ends this writer while the others run on
    // and are still joined.
    for (int i = 1; i <= kRounds; ++i) ASSERT_TRUE(write_quick_wake_shortcut(fmt::format("Alt+{}", i), h));
  });
  writers.emplace_back([&] {
    for (int i = 1; i <= kRounds; ++i) ASSERT_TRUE(write_auto_start(i % 2 == 1, h));
  });
  writers.emplace_back([&] {
    for (int i = 1; i <= kRounds; ++i) ASSERT_TRUE(write_api_key_to_config(fmt::format("sk-{}", i), h));
  });
  writers.emplace_back([&] {
    for (int i = 1; i <= kRounds; ++i) ensure_default_model(h);
  });
  for (auto& writer : writers) writer.join();
  // Each key has a single writer, so its final value is that of the writer's last round, however
  // the threads interleave. An older value here means another thread wrote back stale text.
  EXPECT_EQ(read_quick_wake_shortcut(h), fmt::format("Alt+{}", kRounds));
  EXPECT_EQ(read_auto_start(h), false);
  EXPECT_EQ(read_experimental_bearer_token(h), fmt::format("sk-{}", kRounds));
  EXPECT_EQ(configured_model(h), kDefaultModel);
  EXPECT_EQ(mode_of(config), 0600u);
}

TEST_F(ConfigFile, StartupStepsPrepareAFreshHome) {
  run_startup_config_steps(h);
  EXPECT_EQ(read_file(config), kDefaultConfigText);
  auto skill = markitdown_skill_path(h);
  ASSERT_TRUE(skill);
  EXPECT_EQ(read_file(*skill), kMarkitdownSkillText);
  // The size and the opening lines pin the built-in text itself, which the comparison above cannot
  // do because it uses the same constant on one side.
  EXPECT_EQ(kMarkitdownSkillText.size(), 1257u);
  EXPECT_TRUE(kMarkitdownSkillText.starts_with("---\nname: markitdown\ndescription: "));
}

TEST_F(ConfigFile, StartupStepsRepairWithoutReplacingUserValues) {
  // The empty shortcut counts as a value and stays, auto_start is missing and goes in below the
  // header, and both model lines are forced to the default, whichever table they stand in.
  home.write(".dravnel/.vestomar/config.toml",
             "model = \"other\"\n[settings]\nquick_wake_shortcut = \"\"\n[x]\nmodel=\"again\"\n");
  run_startup_config_steps(h);
  EXPECT_EQ(read_file(config),
            "model = \"tarvinosh1.0\"\n[settings]\nauto_start = true\nquick_wake_shortcut = \"\"\n"
            "[x]\nmodel = \"tarvinosh1.0\"");
}

TEST_F(ConfigFile, EditedSkillSurvivesAndDeletedSkillReturns) {
  install_markitdown_skill(h);
  auto skill = *markitdown_skill_path(h);
  home.write(".dravnel/.vestomar/skills/markitdown/SKILL.md", "edited");
  install_markitdown_skill(h);
  EXPECT_EQ(read_file(skill), "edited");
  // Only a missing file is installed again, so deleting the skill is the way back to the built-in
  // text, while an edit is kept.
  fs::remove(skill);
  install_markitdown_skill(h);
  EXPECT_EQ(read_file(skill), kMarkitdownSkillText);
}

TEST_F(ConfigFile, StartupStepsLogWhatTheyChanged) {
  auto sink = std::make_shared<log::MemorySink>();
  // The sink is global to the process, so it is taken out again before the checks and later tests
  // do not log into it.
  log::set_sink(sink, log::Level::Debug);
  run_startup_config_steps(h);
  // Two runs are needed because a freshly created file already holds the defaults. Only a file
  // with another model and no settings brings out the three repair messages.
  home.write(".dravnel/.vestomar/config.toml", "model = \"x\"\n");
  run_startup_config_steps(h);
  log::set_sink(nullptr);
  EXPECT_TRUE(sink->contains(
      "[dravnel_config] Created default config at ~/.dravnel/.vestomar/config.toml"));
  EXPECT_TRUE(sink->contains("[dravnel_config] Installed builtin skill: markitdown"));
  EXPECT_TRUE(sink->contains("[dravnel_config] Updated config model to default: tarvinosh1.0"));
  EXPECT_TRUE(sink->contains("[dravnel_config] Added default quick_wake_shortcut to config"));
  EXPECT_TRUE(sink->contains("[dravnel_config] Added default auto_start to config"));
}

}  // namespace
}  // namespace dravnel::dravnel_config
