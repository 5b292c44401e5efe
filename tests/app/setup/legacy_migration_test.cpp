/*
 * Runs migrate_legacy_data on real directories under a temporary home and checks which entries
 * move from the data root into its .vestomar folder and which stay behind. A table of cases
 * creates files on both sides, runs the migration once with a memory log sink installed, then
 * compares both trees, the returned count and, where asked, a log line. Separate tests cover a
 * root that does not exist, a move that fails and is finished by a second run, a symlink among the
 * entries, and a plain file sitting where the agent home belongs.
 */
#include "app/setup/legacy_migration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>

#include "support/temp_dir.h"
#include "utils/log.h"
#include "utils/log_memory.h"

namespace dravnel::app::setup {
namespace {
namespace fs = std::filesystem;

// Every file and directory under `root`, as relative paths.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  // A missing root gives an empty set, so a case that moves nothing passes whether or not the
  // migration created .vestomar.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.insert(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  return out;
}

struct MigrationCase {
  const char* name;
  std::vector<std::string> root_files;        // created under ~/.dravnel ("dir/" makes a directory)
  std::vector<std::string> agent_home_files;  // created under ~/.dravnel/.vestomar first
  std::set<std::string> root_after;           // what stays in ~/.dravnel (besides .vestomar)
  std::set<std::string> agent_home_after;
  std::uint64_t moved;
  // Null skips the log check for that case.
  const char* log_needle = nullptr;  // a line that must be logged
};

// The parent directories come first because std::ofstream does not create them. Each file holds
// its own relative path as content.
void create(const fs::path& base, const std::string& rel) {
  if (rel.ends_with('/')) {
    fs::create_directories(base / rel);
  } else {
    fs::create_directories((base / rel).parent_path());
    std::ofstream(base / rel) << rel;
  }
}

TEST(LegacyMigration, MovesAgentDataAndKeepsTheApplicationsOwn) {
  // In the merge case sessions/ exists on both sides, so a.json joins b.json, the emptied source
  // directory goes and the count is 1. In the prefix case .dev-secret-x stays, while .dev-secretx
  // lacks the second dash and moves like an ordinary file.
  const std::vector<MigrationCase> cases = {
      {"config, skills and tmp-uploads: the first two move",
       {"config.toml", "skills/a.md", "tmp-uploads/x.png"},
       {},
       {"tmp-uploads/", "tmp-uploads/x.png"},
       {"config.toml", "skills/", "skills/a.md"},
       2},
      {"directories on both sides merge and the emptied source goes",
       {"sessions/a.json"},
       {"sessions/b.json"},
       {},
       {"sessions/", "sessions/a.json", "sessions/b.json"},
       1},
      {"a file on both sides stays on both sides with a warning",
       {"log"},
       {"log"},
       {"log"},
       {"log"},
       0,
       "Keeping legacy Vestomar data because destination already exists"},
      {"the dev-secret prefix needs its trailing dash",
       {".dev-secret-x", ".dev-secretx"},
       {},
       {".dev-secret-x"},
       {".dev-secretx"},
       1},
      {"attachments of a workspace at home stay in place",
       {"attachments/owner/a.png", "expert-history/h.json", "expert-sessions/s.json"},
       {},
       {"attachments/", "attachments/owner/", "attachments/owner/a.png", "expert-history/",
        "expert-history/h.json", "expert-sessions/", "expert-sessions/s.json"},
       {},
       0},
      {"a name that is not UTF-8 moves", {"bad\xff"}, {}, {}, {"bad\xff"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case keeps files from one row out of the trees of the next.
    testing::TempDir home;
    const fs::path root = home / ".dravnel";
    fs::create_directories(root);
    for (const auto& f : c.root_files) create(root, f);
    for (const auto& f : c.agent_home_files) create(root / ".vestomar", f);
    auto sink = std::make_shared<log::MemorySink>();
    log::set_sink(sink, log::Level::Debug);

    auto moved = migrate_legacy_data(root);
    // Reset before the first ASSERT, which returns from the test on failure and would leave this
    // sink installed for later tests.
    log::set_sink(nullptr);

    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, c.moved);
    auto left = tree(root);
    // The walk over root also descends into the agent home, whose entries are compared separately
    // below, so they are dropped here.
    std::erase_if(left, [](const std::string& p) { return p.starts_with(".vestomar"); });
    EXPECT_EQ(left, c.root_after);
    EXPECT_EQ(tree(root / ".vestomar"), c.agent_home_after);
    if (c.log_needle) {
      EXPECT_TRUE(sink->contains(c.log_needle));
    }
  }
}

// A root that is not there counts as success with 0 moved, and the migration must not create it as
// a side effect.
TEST(LegacyMigration, MissingDataRootIsNoFailure) {
  testing::TempDir home;
  auto moved = migrate_legacy_data(home / ".dravnel");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, 0u);
  EXPECT_FALSE(fs::exists(home / ".dravnel"));
}

TEST(LegacyMigration, FailedMoveStopsWithBothPathsAndTheNextRunFinishes) {
  // An agent home on another file system makes the rename fail (EXDEV), also for the superuser.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system to move across";
  testing::TempDir home;
  const fs::path root = home / ".dravnel";
  create(root, "a.toml");
  // The process id keeps test processes that run at the same time out of each other's directory.
  const fs::path elsewhere = fs::path("/dev/shm") / ("dravnel-migration-" + std::to_string(::getpid()));
  fs::create_directories(elsewhere);
  // Through this link the destination resolves into /dev/shm while a.toml stays on the file system
  // of the temporary home, so the rename has to cross from one to the other.
  fs::create_directory_symlink(elsewhere, root / ".vestomar");

  auto first = migrate_legacy_data(root);
  // Cleaned up before the assertions, so a failing ASSERT leaves nothing behind in /dev/shm. The
  // link in root now points nowhere.
  fs::remove_all(elsewhere);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("Failed to move " + (root / "a.toml").string() + " -> " +
                                        (root / ".vestomar" / "a.toml").string() + ": "))
      << first.error();
  // The source must survive the failed move, as the second run has nothing else to work from.
  EXPECT_TRUE(fs::exists(root / "a.toml"));

  // fs::remove deletes the link itself, not what it points to. With the dangling link gone, the
  // second run can make a real directory there and move the one file left over, hence the count of
  // 1.
  fs::remove(root / ".vestomar");
  auto second = migrate_legacy_data(root);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, 1u);
  EXPECT_TRUE(fs::exists(root / ".vestomar" / "a.toml"));
}

// The link points at a directory outside the root. is_symlink does not follow links, so it tells a
// moved link from a copied directory, and keep.txt is looked up by its original path to show that
// the target stayed where it was.
TEST(LegacyMigration, SymlinkMovesAsALinkWithoutTouchingItsTarget) {
  testing::TempDir home;
  const fs::path root = home / ".dravnel";
  create(home.path(), "outside/keep.txt");
  fs::create_directories(root);
  fs::create_directory_symlink(home / "outside", root / "linked");

  auto moved = migrate_legacy_data(root);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(fs::is_symlink(root / ".vestomar" / "linked"));
  EXPECT_TRUE(fs::exists(home / "outside" / "keep.txt"));
}

}  // namespace
}  // namespace dravnel::app::setup

namespace dravnel::app::setup {
namespace {

// A regular file named .vestomar makes creating the directory fail. The config file still being in
// root shows that this failure ends the run before anything is moved.
TEST(LegacyMigration, AgentHomeThatIsAFileFailsWithItsTextAndMovesNothing) {
  testing::TempDir home;
  const fs::path root = home / ".dravnel";
  create(root, "config.toml");
  create(root, ".vestomar");  // a file where the agent home belongs

  auto moved = migrate_legacy_data(root);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().starts_with("Failed to create Vestomar data directory " +
                                        (root / ".vestomar").string() + ": "))
      << moved.error();
  // Only the presence of the system error code is checked, so the test does not depend on its
  // number.
  EXPECT_NE(moved.error().find("(os error "), std::string::npos);
  EXPECT_TRUE(fs::exists(root / "config.toml"));
}

}  // namespace
}  // namespace dravnel::app::setup
