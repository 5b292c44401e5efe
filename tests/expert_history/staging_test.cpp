/*
 * Checks how stage directories are allocated and how a file is replaced through one. Stage names
 * combine the process id with a counter that lives as long as the process, so tests read the
 * counter first and predict from it the names that will be tried. The replacement writes into a
 * stage beside the target and then renames; a probe called at each step lets the last test stop it
 * there, by an error or by ending a forked process, and then inspect what is on disk.
 */
#include "utils/staged_write.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "expert_history/store.h"
#include "support/temp_dir.h"

namespace dravnel::expert_history {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Builds the name the allocator will try, so a test can occupy it beforehand. In process 4711 with
// counter 7 the prefix is followed by "4711-7".
fs::path stage_name(const fs::path& parent, std::uint64_t n) {
  return parent / (std::string(kStagingDirPrefix) + std::to_string(::getpid()) + "-" + std::to_string(n));
}

// Matches by prefix and not by process id, so it also finds a stage left by a forked child.
std::vector<fs::path> stages_in(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(kStagingDirPrefix)) found.push_back(entry.path());
  }
  return found;
}

TEST(AllocateStagingDir, SkipsNamesTakenByAnEarlierProcess) {
  TempDir tmp;
  const fs::path parent = tmp / "a/b";
  // Read this before any allocation, or the blocked names below would not be the ones tried.
  const std::uint64_t next = peek_staging_counter();
  fs::create_directories(stage_name(parent, next));
  fs::create_directories(stage_name(parent, next + 1));

  auto stage = allocate_staging_dir(parent);
  ASSERT_TRUE(stage) << stage.error();
  // With next at 5, names 5 and 6 are taken, 7 is used and the counter ends at 8.
  EXPECT_EQ(*stage, stage_name(parent, next + 2));
  EXPECT_TRUE(fs::is_empty(*stage));
  EXPECT_EQ(fs::status(*stage).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(peek_staging_counter(), next + 3);  // failed tries count too
}

TEST(AllocateStagingDir, GivesUpAfterOneHundredTakenNames) {
  TempDir tmp;
  const std::uint64_t next = peek_staging_counter();
  // Blocks exactly the names that will be tried, from next to next + kStagingTries - 1. The name
  // after them is free but must not be reached.
  for (int i = 0; i < kStagingTries; ++i) fs::create_directories(stage_name(tmp.path(), next + i));
  auto stage = allocate_staging_dir(tmp.path());
  ASSERT_FALSE(stage);
  EXPECT_EQ(stage.error(), kStagingExhausted);
  EXPECT_EQ(peek_staging_counter(), next + kStagingTries);
}

TEST(AllocateStagingDir, ReportsOtherErrorsAtOnce) {
  TempDir tmp;
  // A regular file as the parent gives an error that no other name can cure, so trying again would
  // be pointless.
  const fs::path file = tmp.write("file", "x");
  const std::uint64_t next = peek_staging_counter();
  auto stage = allocate_staging_dir(file);
  ASSERT_FALSE(stage);
  EXPECT_NE(stage.error().find("(os error "), std::string::npos) << stage.error();
  // One number used at most proves there was no retry; failing before a number is drawn is allowed
  // too.
  EXPECT_LE(peek_staging_counter(), next + 1);
}

TEST(StagedReplace, WritesNewOrReplacesOldAndCleansUp) {
  TempDir tmp;
  const fs::path target = tmp / "dir/file.json";
  fs::create_directories(target.parent_path());
  ASSERT_TRUE(staged_replace(target, "first"));
  EXPECT_EQ(testing::read_file(target), "first");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(staged_replace(target, "second"));
  EXPECT_EQ(testing::read_file(target), "second");
  EXPECT_TRUE(stages_in(target.parent_path()).empty());

  // A bare file name has an empty parent path, so there is no directory to put the stage in.
  auto no_parent = staged_replace("file.json", "x");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), kInvalidCachePath);
}

TEST(StagedReplace, TargetThatIsADirectoryFailsAndKeepsTheStage) {
  TempDir tmp;
  const fs::path target = tmp / "target";
  // A file cannot be renamed over a directory, so the failure comes at the rename, after the bytes
  // were staged.
  fs::create_directories(target / "inside");
  auto replaced = staged_replace(target, "bytes");
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().find("(os error "), std::string::npos);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  const auto stages = stages_in(tmp.path());
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_EQ(testing::read_file(stages[0] / kStagedDataName), "bytes");
}

// Every step the replacement passes, as a failure and as a crash: the target always holds the old
// or the new history, so a load never finds it missing.
TEST(StagedReplace, TargetIsOldOrNewAtEveryStep) {
  struct Case {
    StagedReplaceStep step;
    bool new_in_place;  // the rename has happened
  };
  const Case cases[] = {
      {StagedReplaceStep::StageAllocated, false}, {StagedReplaceStep::DataWritten, false},
      {StagedReplaceStep::DataFlushed, false},    {StagedReplaceStep::Renamed, true},
      {StagedReplaceStep::DirectoryFlushed, true},
  };
  ExpertSessionHistory old_history = new_expert_history("conv", "/r");
  ExpertSessionHistory new_history = old_history;
  // The two histories must differ in some field, or old and new text could not be told apart
  // below.
  new_history.policy.consecutive_rejections = 3;
  const std::string old_text = serialize_expert_history(old_history);
  const std::string new_text = serialize_expert_history(new_history);

  for (const auto& c : cases) {
    for (const bool crash : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.step)) + (crash ? " crash" : " failure"));
      TempDir tmp;
      const fs::path root = tmp / "history";
      ASSERT_TRUE(save_expert_history(root, old_history));
      const fs::path target = *expert_session_dir(root, "conv") / kHistoryFileName;

      StagedReplaceProbe probe = [&](StagedReplaceStep step) -> Status {
        if (step != c.step) return ok();
        // _exit runs no destructors, so the child ends as abruptly as a crash and does not clean
        // up the directory the parent still has to inspect.
        if (crash) ::_exit(0);
        return fail("injected failure");
      };
      if (crash) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          (void)staged_replace(target, new_text, probe);
          ::_exit(1);  // the probe should have ended the process first
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // Status 0 comes from the probe. Status 1 would mean the replacement finished without
        // reaching the chosen step.
        ASSERT_EQ(WEXITSTATUS(status), 0);
      } else {
        auto replaced = staged_replace(target, new_text, probe);
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error(), "injected failure");
      }

      // A failure reported at Renamed or later still leaves the new text in place, so an error
      // from staged_replace does not mean the old content survived.
      EXPECT_EQ(testing::read_file(target), c.new_in_place ? new_text : old_text);
      auto loaded = load_expert_history(root, "conv");
      ASSERT_TRUE(loaded) << loaded.error();
      ASSERT_TRUE(loaded->has_value());
      EXPECT_EQ(serialize_expert_history(**loaded), c.new_in_place ? new_text : old_text);
      // The stage stays behind for inspection; before the rename it holds the new bytes.
      const auto stages = stages_in(target.parent_path());
      ASSERT_EQ(stages.size(), 1u);
      // At StageAllocated the data is not yet written, and from Renamed on it has moved to the
      // target, so the staged bytes are checked for these two steps.
      if (c.step == StagedReplaceStep::DataWritten || c.step == StagedReplaceStep::DataFlushed) {
        EXPECT_EQ(testing::read_file(stages[0] / kStagedDataName), new_text);
      }
    }
  }
}

}  // namespace
}  // namespace dravnel::expert_history
