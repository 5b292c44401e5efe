// The title jobs' scratch folders: unique job folders, and the clean-up of folders an earlier run
// left behind, which never reaches through a link.
#include "session_titles/job_folders.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace dravnel::session_titles {
namespace {

using ::dravnel::testing::TempDir;
namespace fs = std::filesystem;

// A job folder's name is built from the two numbers passed in and an attempt number that counts up
// from 0 until a name is free. For 7 and 3, attempts 0 and 1 are taken below, so the result ends
// in 2.
TEST(TitleJobFolders, EachJobGetsAFreePrivateFolder) {
  TempDir dir;
  const auto root = session_title_jobs_root(dir / "Dravnel" / "session-metadata.json");
  EXPECT_EQ(root, dir / "Dravnel" / "session-title-jobs");
  // A bare file name has an empty parent path, so the root is placed under "." instead.
  EXPECT_EQ(session_title_jobs_root("session-metadata.json"), fs::path(".") / "session-title-jobs");

  fs::create_directories(root);
  fs::create_symlink(dir / "nowhere", root / "title-job-7-3-1");  // a dangling link takes its name
  fs::create_directories(root / "title-job-7-3-0");
  auto made = create_title_job_dir(root, 7, 3);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, root / "title-job-7-3-2");
  struct stat info {};
  ::stat(made->c_str(), &info);
  // The mask drops the file type bits, leaving only the permissions: full access for the owner and
  // none for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Had the creation gone through the dangling link, the folder "nowhere" would now exist.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // Takes every name the function may try, attempts 0 to kTitleJobDirAttempts - 1, so it must give
  // up with an error and not reuse a folder.
  for (int n = 0; n < kTitleJobDirAttempts; ++n) fs::create_directories(root / ("title-job-8-1-" + std::to_string(n)));
  EXPECT_EQ(create_title_job_dir(root, 8, 1).error(), kJobDirExhausted);

  dir.write("blocked", "a file where the root belongs");
  auto blocked = create_title_job_dir(dir / "blocked", 1, 1);
  ASSERT_FALSE(blocked);
  // Only the text up to the colon is fixed; what follows is the reason for the failure.
  EXPECT_TRUE(blocked.error().starts_with("Failed to create title job root " + (dir / "blocked").string() + ": "))
      << blocked.error();
}

// Each row builds its own situation in a new temporary folder and returns the path to hand to the
// clean-up. The flag "refused" means that the call reports an error, and "removed" that the name
// is gone afterwards. To be removed, a path must be a real directory, be named like a job folder
// and lie directly in the root; each refused row breaks one of these conditions.
TEST(TitleJobFolders, StaleCleanUpRemovesOnlyPlainJobFoldersOfTheRoot) {
  const struct {
    const char* behaviour;
    std::function<fs::path(const fs::path& root, const fs::path& outside)> make;  // the path to remove
    bool refused;
    bool removed;
  } cases[] = {
      {"a job folder with content is removed",
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root / "title-job-1-1-0" / "deep");
         std::ofstream(root / "title-job-1-1-0" / "deep" / "f") << "x";
         return root / "title-job-1-1-0";
       },
       false, true},
      {"a link named like a job folder is neither followed nor removed",
       [](const fs::path& root, const fs::path& outside) {
         fs::create_symlink(outside, root / "title-job-2-1-0");
         return root / "title-job-2-1-0";
       },
       true, false},
      {"a link inside a job folder is removed as a link",
       [](const fs::path& root, const fs::path& outside) {
         fs::create_directories(root / "title-job-3-1-0");
         // Deleting the folder's content must unlink this entry and not descend into it; keep.txt
         // in the outside folder shows which happened.
         fs::create_symlink(outside, root / "title-job-3-1-0" / "link");
         return root / "title-job-3-1-0";
       },
       false, true},
      {"a folder deeper in the root is refused",
       [](const fs::path& root, const fs::path&) {
         // The inner folder has a fitting name, but its parent is a job folder and not the root.
         fs::create_directories(root / "title-job-4-1-0" / "title-job-inner");
         return root / "title-job-4-1-0" / "title-job-inner";
       },
       true, false},
      {"a folder of another name is refused",
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root / "session-1");
         return root / "session-1";
       },
       true, false},
      {"a job-named folder outside the root is refused",
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root.parent_path() / "title-job-5-1-0");
         return root.parent_path() / "title-job-5-1-0";
       },
       true, false},
      {"a path that climbs out of the root is refused",
       [](const fs::path& root, const fs::path&) {
         // The folder really exists, so the refusal comes from the path and not from a missing
         // target.
         fs::create_directories(root.parent_path() / "title-job-6-1-0");
         return root / ".." / "title-job-6-1-0";
       },
       true, false},
      {"a file named like a job folder is refused",
       [](const fs::path& root, const fs::path&) {
         std::ofstream(root / "title-job-9-1-0") << "x";
         return root / "title-job-9-1-0";
       },
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    TempDir dir;
    const auto root = dir / "Dravnel" / "session-title-jobs";
    const auto outside = dir / "outside";
    fs::create_directories(root);
    fs::create_directories(outside);
    // Stands for data beyond the root and must survive every row, including those with a link to
    // its folder.
    std::ofstream(outside / "keep.txt") << "user data";
    const auto target = c.make(root, outside);

    auto removed = remove_stale_title_job_dir(root, target);
    // This tests whether the call failed, not the bool inside the result, which tells whether
    // something was deleted.
    EXPECT_EQ(!removed, c.refused) << (removed ? "" : removed.error());
    if (!removed) {
      EXPECT_NE(removed.error().find(target.string()), std::string::npos) << removed.error();
    }
    // symlink_status looks at the name itself, so a link counts as present whatever it points to.
    EXPECT_EQ(!fs::exists(fs::symlink_status(target)), c.removed);
    EXPECT_TRUE(fs::exists(outside / "keep.txt")) << "nothing outside the job folder is touched";
  }
}

TEST(TitleJobFolders, AMissingFolderIsNoFailureAndTheWholeRootGoesAtStart) {
  TempDir dir;
  const auto file = dir / "Dravnel" / "session-metadata.json";
  const auto root = session_title_jobs_root(file);
  fs::create_directories(root);
  // Nothing has created this folder yet. The call must succeed and answer false, which keeps
  // "nothing to do" apart from both a deletion and a failure.
  auto removed = remove_stale_title_job_dir(root, root / "title-job-1-1-0");
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);

  fs::create_directories(dir / "outside");
  std::ofstream(dir / "outside" / "keep.txt") << "user data";
  fs::create_directories(root / "title-job-1-1-0");
  fs::create_symlink(dir / "outside", root / "title-job-1-1-0" / "link");
  // Takes the metadata file's path and not the root. The whole root goes, with the job folder in
  // it, but the link inside must not lead the deletion to the outside folder.
  remove_title_jobs_root(file);
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(fs::exists(dir / "outside" / "keep.txt"));
}

}  // namespace
}  // namespace dravnel::session_titles
