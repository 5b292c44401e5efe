/*
 * Checks where the application keeps its files and how private directories are created. The path
 * tests give the lookup functions a made-up environment, so results depend neither on the real
 * variables nor on the real account, and compare each optional path as text. The directory tests
 * work on a real temporary tree and read modes back from disk, with the process umask changed just
 * around the call under test.
 */
#include "utils/paths.h"

#include <sys/stat.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/file_mode.h"
#include "support/temp_dir.h"

namespace dravnel::paths {
namespace {

using ::dravnel::testing::mode_of;

// Both lambdas capture by value, so the Environment stays usable after the arguments are gone. An
// unset variable gives nullopt and one set to "" gives an empty string, which lets the cases tell
// the two apart.
Environment fake_environment(std::map<std::string, std::string, std::less<>> variables,
                             std::optional<std::string> passwd_home) {
  return Environment{
      [variables](std::string_view name) -> std::optional<std::string> {
        // The transparent comparator std::less<> lets find() take the string_view without building
        // a std::string.
        auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
      },
      [passwd_home] { return passwd_home; },
  };
}

// Maps an absent path to "none", so one string column can expect either a path or its absence.
std::string text(const std::optional<std::filesystem::path>& p) {
  return p ? p->string() : "none";
}

struct PathsCase {
  const char* name;
  std::map<std::string, std::string, std::less<>> variables;
  std::optional<std::string> passwd_home;
  std::string home, data, log, cache, crash, root;
};

TEST(Paths, FollowHomeAndTheXdgVariables) {
  const PathsCase cases[] = {
      {"defaults_under_home", {{"HOME", "/home/u"}}, std::nullopt, "/home/u",
       "/home/u/.local/share/cn.dravnel", "/home/u/.local/state/cn.dravnel/logs",
       "/home/u/.cache/cn.dravnel", "/home/u/.cache/cn.dravnel/Crashes", "/home/u/.dravnel"},
      {"absolute_xdg_values_used",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}, {"XDG_CACHE_HOME", "/c"}},
       std::nullopt, "/home/u", "/d/cn.dravnel", "/s/cn.dravnel/logs", "/c/cn.dravnel",
       "/c/cn.dravnel/Crashes", "/home/u/.dravnel"},
      {"relative_xdg_values_ignored",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel/d"}, {"XDG_STATE_HOME", "./s"}, {"XDG_CACHE_HOME", ""}},
       std::nullopt, "/home/u", "/home/u/.local/share/cn.dravnel",
       "/home/u/.local/state/cn.dravnel/logs", "/home/u/.cache/cn.dravnel",
       "/home/u/.cache/cn.dravnel/Crashes", "/home/u/.dravnel"},
      {"empty_home_falls_back_to_passwd", {{"HOME", ""}}, "/var/pw", "/var/pw",
       "/var/pw/.local/share/cn.dravnel", "/var/pw/.local/state/cn.dravnel/logs",
       "/var/pw/.cache/cn.dravnel", "/var/pw/.cache/cn.dravnel/Crashes", "/var/pw/.dravnel"},
      {"no_home_and_no_passwd", {}, std::nullopt, "none", "none", "none", "none", "none", "none"},
      {"no_home_but_absolute_xdg", {{"XDG_CACHE_HOME", "/c"}}, std::nullopt, "none", "none",
       "none", "/c/cn.dravnel", "/c/cn.dravnel/Crashes", "none"},
  };
  for (const auto& c : cases) {
    const Environment env = fake_environment(c.variables, c.passwd_home);
    EXPECT_EQ(text(home_dir(env)), c.home) << c.name;
    EXPECT_EQ(text(app_data_dir(env)), c.data) << c.name;
    EXPECT_EQ(text(app_log_dir(env)), c.log) << c.name;
    EXPECT_EQ(text(app_cache_dir(env)), c.cache) << c.name;
    EXPECT_EQ(text(crash_dir(env)), c.crash) << c.name;
    EXPECT_EQ(text(data_root(env)), c.root) << c.name;
  }
}


// Runs `body` with the given process umask and restores the previous one.
template <class Body>
void with_umask(mode_t mask, Body body) {
  // umask() returns the old mask while setting the new one. The mask belongs to the whole process,
  // so other threads creating files during `body` are affected too.
  const mode_t previous = ::umask(mask);
  body();
  ::umask(previous);
}

TEST(CreatePrivateDirs, CreatedDirectoriesGetTheModeExactly) {
  testing::TempDir tmp;
  with_umask(022, [&] {
    // The result is a std::error_code, so false means success.
    EXPECT_FALSE(create_private_dirs(tmp / "a/b/c"));
  });
  for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(tmp / p), 0700u) << p;

  // The process umask does not narrow the requested mode.
  with_umask(077, [&] { EXPECT_FALSE(create_private_dirs(tmp / "wide", 0750)); });
  // A plain mkdir would give 0750 & ~077 = 0700 here.
  EXPECT_EQ(mode_of(tmp / "wide"), 0750u);

  // An existing directory keeps its mode; creating what exists is no error.
  std::filesystem::create_directory(tmp / "open");
  ::chmod((tmp / "open").c_str(), 0755);
  // The chmod fixes the parent at 0755 whatever the umask was, so a changed mode could come only
  // from this call.
  EXPECT_FALSE(create_private_dirs(tmp / "open/inner"));
  EXPECT_EQ(mode_of(tmp / "open"), 0755u);
  EXPECT_EQ(mode_of(tmp / "open/inner"), 0700u);
  EXPECT_FALSE(create_private_dirs(tmp / "open/inner"));
}

TEST(CreatePrivateDirs, FailsOnAFileInThePath) {
  testing::TempDir tmp;
  tmp.write("file", "x");
  EXPECT_EQ(create_private_dirs(tmp / "file/sub"), std::make_error_code(std::errc::not_a_directory));
  // A file as the last component is an error too, unlike an existing directory.
  EXPECT_EQ(create_private_dirs(tmp / "file"), std::make_error_code(std::errc::not_a_directory));
  EXPECT_TRUE(create_private_dirs(""));
}

}  // namespace
}  // namespace dravnel::paths
