// The publish transaction, its recovery after a crash or a failure, the installed catalog and the
// settling of the older layout.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "utils/sha256.h"
#include "expert_skills/catalog.h"
#include "expert_skills/fingerprint.h"
#include "expert_skills/layout.h"
#include "expert_skills/publish.h"
#include "expert_skills/shared_dirs.h"
#include "expert_skills/transaction.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace dravnel::expert_skills {
namespace {

using test::snapshot;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(PublishPlanRecord, SortedCompactAndTheOlderForm) {
  const PublishPlan plan{{"b", "a", ".dravnel-experts.json"}, {"a"}, NameSet{"b"}};
  const auto text = serialize_publish_plan(plan);
  EXPECT_EQ(text,
            "{\"names\":[\".dravnel-experts.json\",\"a\",\"b\"],\"previous\":[\"a\"],"
            "\"install_names\":[\"b\"]}");
  EXPECT_EQ(parse_publish_plan(text), plan);
  auto older = parse_publish_plan("{\"names\":[\"a\"],\"previous\":[],\"install_names\":null}");
  ASSERT_TRUE(older);
  EXPECT_FALSE(older->install_names.has_value());
}

// The shared Skills directory before a publish: a managed Skill that leaves, a Skill of the
// user's that a new Skill replaces, and one that nothing touches.
struct PublishFixture {
  TempDir dir;
  fs::path shared = dir / "skills";
  fs::path transaction = dir / "expert-skills-transaction";
  fs::path staging = dir / "stage";
  NameSet names{"old-a", "report-writer", "new-b"};
  NameSet install{"report-writer", "new-b"};

  PublishFixture() {
    dir.write("skills/old-a/SKILL.md", "old a");
    dir.write("skills/report-writer/SKILL.md", "user's own");
    dir.write("skills/untouched/SKILL.md", "untouched");
    dir.write("stage/skills/report-writer/SKILL.md", "new report-writer");
    dir.write("stage/skills/new-b/SKILL.md", "new b");
  }

  std::map<std::string, std::string> old_state() const {
    return {{"old-a", "<dir>"}, {"old-a/SKILL.md", "old a"},
            {"report-writer", "<dir>"}, {"report-writer/SKILL.md", "user's own"},
            {"untouched", "<dir>"}, {"untouched/SKILL.md", "untouched"}};
  }
  std::map<std::string, std::string> new_state() const {
    return {{"new-b", "<dir>"}, {"new-b/SKILL.md", "new b"},
            {"report-writer", "<dir>"}, {"report-writer/SKILL.md", "new report-writer"},
            {"untouched", "<dir>"}, {"untouched/SKILL.md", "untouched"}};
  }
  Status publish(const PublishProbe& probe = {}) {
    return publish_skills(staging, shared, transaction, names, install, probe);
  }
  bool no_transaction_left() const {
    if (fs::exists(transaction)) return false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(cleanup_dir_of(transaction), ec)) {
      if (entry.is_directory()) return false;
    }
    return true;
  }
};

TEST(PublishTransaction, CommitReplacesManagedAndSameNamedEntries) {
  PublishFixture f;
  ASSERT_TRUE(f.publish());
  EXPECT_EQ(snapshot(f.shared), f.new_state());
  EXPECT_TRUE(f.no_transaction_left());
}

TEST(PublishTransaction, ACrashAnywhereLeavesTheOldOrTheNewInstallation) {
  struct Case {
    const char* behaviour;
    PublishStep crash_at;
    bool committed;
  };
  const Case cases[] = {
      {"staged, not begun", PublishStep::Staged, false},
      {"begun, nothing moved", PublishStep::Begun, false},
      {"one old entry in the backup", PublishStep::EntryBackedUp, false},
      {"backed up, nothing installed", PublishStep::BackedUp, false},
      {"one new entry installed", PublishStep::EntryInstalled, false},
      {"committed, not retired", PublishStep::Committed, true},
  };
  for (const auto& c : cases) {
    PublishFixture f;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)f.publish([&](PublishStep step) -> Status {
        if (step == c.crash_at) ::_exit(0);
        return ok();
      });
      ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.behaviour;

    auto recovered = recover_publish_transaction(f.shared, f.transaction);
    ASSERT_TRUE(recovered) << c.behaviour << ": " << recovered.error();
    EXPECT_EQ(snapshot(f.shared), c.committed ? f.new_state() : f.old_state()) << c.behaviour;
    EXPECT_TRUE(f.no_transaction_left()) << c.behaviour;
  }
}

TEST(PublishTransaction, AFailedStepRollsBackAndReportsTheFailure) {
  PublishFixture f;
  auto published = f.publish([](PublishStep step) -> Status {
    if (step == PublishStep::EntryInstalled) return fail("No space left on device (os error 28)");
    return ok();
  });
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error(), "No space left on device (os error 28)");
  EXPECT_EQ(snapshot(f.shared), f.old_state());
  EXPECT_TRUE(f.no_transaction_left());
}

TEST(PublishRecovery, AnInvalidPlanLeavesTheTransactionUntouched) {
  PublishFixture f;
  f.dir.write("expert-skills-transaction/plan.json",
              serialize_publish_plan({{"a"}, {"a", "b"}, NameSet{"a"}}));
  fs::create_directories(f.transaction / "backup");
  fs::create_directories(f.transaction / "skills");
  const auto before = snapshot(f.dir.path());
  auto recovered = recover_publish_transaction(f.shared, f.transaction);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error(), kInvalidRecoveryPlan);
  EXPECT_EQ(snapshot(f.dir.path()), before);
}

TEST(PublishRecovery, PlansOfTheOlderFormRestoreTheBackup) {
  PublishFixture f;
  // Interrupted mid-install: old-a in the backup, new-b already in place.
  f.dir.write("expert-skills-transaction/plan.json",
              "{\"names\":[\"new-b\",\"old-a\"],\"previous\":[\"old-a\"],\"install_names\":null}");
  fs::create_directories(f.transaction / "backup");
  fs::create_directories(f.transaction / "skills");
  fs::rename(f.shared / "old-a", f.transaction / "backup/old-a");
  f.dir.write("skills/new-b/SKILL.md", "new b");
  ASSERT_TRUE(recover_publish_transaction(f.shared, f.transaction));
  EXPECT_EQ(snapshot(f.shared), f.old_state());
}

TEST(PublishRecovery, ALinkedTransactionDirectoryIsRefused) {
  PublishFixture f;
  fs::create_directories(f.dir / "elsewhere");
  fs::create_directory_symlink(f.dir / "elsewhere", f.transaction);
  auto recovered = recover_publish_transaction(f.shared, f.transaction);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error(), kSharedDirectoryIsLink);
}

experts::Expert expert(std::string id) {
  experts::Expert e;
  e.skill_package_urls = std::vector<std::string>{};
  e.id = std::move(id);
  e.version = "1";
  return e;
}

// An agent directory whose installed Skill "a" belongs to a catalog of `experts`.
InstalledCatalog install_catalog(const TempDir& agent, const std::vector<experts::Expert>& experts) {
  agent.write("skills/a/SKILL.md", "md");
  return InstalledCatalog{experts, {catalog_fingerprint(experts),
                                    {{"skills/a/SKILL.md", sha256_hex("md")}}}};
}

TEST(InstalledCatalogFile, ParsesOnlyWhenItMatchesTheInstalledSkills) {
  TempDir agent;
  const auto catalog = install_catalog(agent, {expert("one")});
  const auto text = serialize_installed_catalog(catalog);
  EXPECT_TRUE(text.starts_with("{\"experts\":[{\"skill_package_urls\":[],\"id\":\"one\""));
  EXPECT_EQ(parse_installed_catalog(agent.path(), text), catalog);

  auto other_experts = catalog;
  other_experts.experts.push_back(expert("two"));
  EXPECT_EQ(parse_installed_catalog(agent.path(), serialize_installed_catalog(other_experts)).error(),
            kCatalogMismatch);
  agent.write("skills/a/SKILL.md", "changed");
  EXPECT_EQ(parse_installed_catalog(agent.path(), text).error(), kCatalogMismatch);
}

TEST(CatalogRecovery, RepublishesTheCatalogAStagedReplacementLeftBehind) {
  TempDir agent;
  const auto catalog = install_catalog(agent, {expert("one")});
  ASSERT_TRUE(write_ready_manifest(agent / "skills/.dravnel-experts.json", catalog.manifest));
  agent.write("skills/stage-12-3/data.json", serialize_installed_catalog(catalog));
  agent.write("skills/stage-x-3/data.json", "not a stage directory");
  const SkillsLayout layout{agent.path()};
  ASSERT_TRUE(recover_catalog_from_stage(layout));
  EXPECT_EQ(read_installed_catalog(agent.path()), catalog);
}

TEST(LegacyLayout, ThePreviousDirectoryIsSettled) {
  struct Case {
    const char* behaviour;
    bool legacy;
    bool previous;
    std::string expected_legacy;  // content of its marker file, "" when absent
  };
  const Case cases[] = {
      {"only the previous one: it comes back", false, true, "previous"},
      {"both: the previous one goes", true, true, "legacy"},
      {"neither", false, false, ""},
  };
  for (const auto& c : cases) {
    TempDir agent;
    fs::create_directories(agent / "skills");
    if (c.legacy) agent.write("skills/dravnel-experts/marker", "legacy");
    if (c.previous) agent.write("expert-skills-previous/marker", "previous");
    ASSERT_TRUE(recover_legacy_directory(SkillsLayout{agent.path()})) << c.behaviour;
    EXPECT_FALSE(fs::exists(agent / "expert-skills-previous")) << c.behaviour;
    EXPECT_EQ(testing::read_file(agent / "skills/dravnel-experts/marker"), c.expected_legacy)
        << c.behaviour;
  }
}

}  // namespace
}  // namespace dravnel::expert_skills
