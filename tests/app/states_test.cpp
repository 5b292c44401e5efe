/*
 * Checks what create_app_states builds from an icon directory and an injected environment. Each
 * test hands it a map of variables and an optional passwd home through the helper below, so the
 * variables of the real process play no part. The tests then read the paths held by the returned
 * state objects, or the error when no home can be found, and confirm that building the states
 * leaves the home directory empty.
 */
#include "app/states.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace dravnel::app {
namespace {

// Both lambdas capture by value, so the returned Environment stays usable after the arguments are
// gone. A name absent from the map reads as nullopt, which is not the same as a variable set to an
// empty string.
paths::Environment environment(std::map<std::string, std::string> vars,
                               std::optional<std::string> passwd = std::nullopt) {
  return {.get = [vars](std::string_view name) -> std::optional<std::string> {
            auto it = vars.find(std::string(name));
            if (it == vars.end()) return std::nullopt;
            return it->second;
          },
          .passwd_home = [passwd] { return passwd; }};
}

TEST(ManagedStates, WithoutAHomeStartUpStopsWithTheSessionsText) {
  auto states = create_app_states("/icons", environment({}));
  ASSERT_FALSE(states.has_value());
  EXPECT_EQ(states.error(), vestomar::kNoHomeForSessions);
}

TEST(ManagedStates, PathsFollowTheHomeAndDataDirectories) {
  dravnel::testing::TempDir home;
  struct Case {
    const char* behaviour;
    std::map<std::string, std::string> vars;
    std::filesystem::path titles;
  } cases[] = {
      {"no XDG_DATA_HOME uses ~/.local/share", {{"HOME", home.path().string()}},
       home / ".local/share/Dravnel/session-metadata.json"},
      {"XDG_DATA_HOME is honoured", {{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home / "data").string()}},
       home / "data/Dravnel/session-metadata.json"},
  };
  for (const auto& c : cases) {
    auto states = create_app_states(home / "icons", environment(c.vars));
    ASSERT_TRUE(states.has_value()) << c.behaviour;
    EXPECT_EQ(states->session_title->file, c.titles) << c.behaviour;
    EXPECT_EQ(states->assistant_reaction->file,
              c.titles.parent_path() / "assistant-reactions.json") << c.behaviour;
    // This path and the expert history hang off HOME itself, so both cases expect the same values
    // even when XDG_DATA_HOME moves the metadata files.
    EXPECT_EQ(states->vestomar->sessions_root, home / "Dravnel/workspace/session-directories");
    EXPECT_EQ(states->vestomar->expert_history->root(), home / ".dravnel/expert-history");
    EXPECT_EQ(*states->artifact_cache->icon_dir, home / "icons");
    EXPECT_FALSE(states->navigation->ready);
  }
}

TEST(ManagedStates, CreationTouchesNothingOnDisk) {
  dravnel::testing::TempDir home;
  auto states = create_app_states(home / "icons", environment({{"HOME", home.path().string()}}));
  ASSERT_TRUE(states.has_value());
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST(ManagedStates, ThePasswdHomeServesWhenHomeIsUnset) {
  dravnel::testing::TempDir home;
  auto states = create_app_states(home / "icons", environment({}, home.path().string()));
  ASSERT_TRUE(states.has_value());
  EXPECT_EQ(states->vestomar->sessions_root, home / "Dravnel/workspace/session-directories");
}

}  // namespace
}  // namespace dravnel::app
