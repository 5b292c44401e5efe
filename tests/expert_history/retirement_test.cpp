/*
 * Runs retirement against real directories in a temporary folder: first moving a conversation's
 * directory into a stage under the deleted directory, then removing stages once their modification
 * time lies past the retention. Histories are made through the store, so the move works on the
 * layout a save produces. Age is simulated by stamping entries with set_mtime and passing the
 * current time as an argument, so no test waits. Both operations also run with the deleted
 * directory replaced by a link, and nothing behind that link may change.
 */
#include "expert_history/retirement.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "expert_history/store.h"
#include "support/temp_dir.h"

namespace dravnel::expert_history {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using testing::TempDir;

// Stamps the entry itself even when it is a link, so a link and its target can be aged separately.
// Call it after the contents are in place, because creating something inside a directory renews
// that directory's time.
void set_mtime(const fs::path& path, system_clock::time_point when) {
  const auto since_epoch = when.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = secs.count();
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(RetireSessionDir, MovesTheWholeDirectoryIntoItsOwnStage) {
  TempDir tmp;
  const fs::path root = tmp / "history";
  ASSERT_TRUE(save_expert_history(root, new_expert_history("conv", "/r")));
  const fs::path dir = *expert_session_dir(root, "conv");

  auto retired = retire_session_dir(root, dir);
  ASSERT_TRUE(retired) << retired.error();
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(retired->filename(), dir.filename());
  // The result has the form deleted directory, stage, conversation directory, so the deleted
  // directory is two levels up.
  EXPECT_EQ(retired->parent_path().parent_path(), retired_histories_dir(root));
  EXPECT_TRUE(fs::exists(*retired / kHistoryFileName));
  EXPECT_EQ(fs::status(retired_histories_dir(root)).permissions() & fs::perms::all,
            fs::perms::owner_all);
  // A retired conversation loads as a success without a value, just like one never seen.
  auto after = load_expert_history(root, "conv");
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());
}

TEST(RetireSessionDir, RefusesADeletedDirectoryThatIsALink) {
  TempDir tmp;
  const fs::path root = tmp / "history";
  ASSERT_TRUE(save_expert_history(root, new_expert_history("conv", "/r")));
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", retired_histories_dir(root));
  const fs::path dir = *expert_session_dir(root, "conv");
  auto retired = retire_session_dir(root, dir);
  ASSERT_FALSE(retired);
  EXPECT_EQ(retired.error(), kDirectoriesMustNotBeLinks);
  EXPECT_TRUE(fs::exists(dir / kHistoryFileName));
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

TEST(RemoveExpiredRetirements, RemovesOnlyWholeOldDirectories) {
  const auto now = system_clock::time_point(std::chrono::seconds(1'700'000'000));
  const auto days = [](int n) { return std::chrono::seconds(n * 86400); };
  struct Case {
    const char* behaviour;
    enum { Directory, File, LinkToOldDirectory } kind;
    system_clock::time_point mtime;
    bool removed;
  };
  // The age must exceed the retention: exactly the retention stays, one second more goes. A fixed
  // now in whole seconds keeps that boundary exact, as set_mtime drops fractions.
  const Case cases[] = {
      {"eight days old", Case::Directory, now - days(8), true},
      {"one second past the retention", Case::Directory, now - kRetiredHistoryRetention -
                                                             std::chrono::seconds(1), true},
      {"exactly the retention", Case::Directory, now - kRetiredHistoryRetention, false},
      {"six days old", Case::Directory, now - days(6), false},
      {"time in the future", Case::Directory, now + days(1), false},
      {"a file", Case::File, now - days(8), false},
      {"a link to an old directory", Case::LinkToOldDirectory, now - days(8), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    TempDir tmp;
    const fs::path root = tmp / "history";
    const fs::path entry = retired_histories_dir(root) / "stage-1-0";
    const fs::path outside = tmp / "outside";
    switch (c.kind) {
      case Case::Directory:
        tmp.write("history/deleted/stage-1-0/abc/session.json", "{}");
        break;
      case Case::File:
        tmp.write("history/deleted/stage-1-0", "x");
        break;
      case Case::LinkToOldDirectory:
        tmp.write("outside/abc/session.json", "{}");
        fs::create_directories(retired_histories_dir(root));
        // The target is aged as well, so code that followed the link would find an old directory
        // and delete it.
        set_mtime(outside, c.mtime);
        fs::create_directory_symlink(outside, entry);
        break;
    }
    set_mtime(entry, c.mtime);
    remove_expired_retirements(root, now);
    // symlink_status looks at the entry itself, so a link counts as present whatever it points to.
    EXPECT_EQ(!fs::exists(fs::symlink_status(entry)), c.removed);
    EXPECT_TRUE(fs::exists(retired_histories_dir(root)));
    if (c.kind == Case::LinkToOldDirectory) {
      EXPECT_TRUE(fs::exists(outside / "abc/session.json"));
    }
  }
}

TEST(RemoveExpiredRetirements, LeavesADeletedDirectoryThatIsALinkAlone) {
  TempDir tmp;
  const fs::path root = tmp / "history";
  fs::create_directories(root);
  tmp.write("elsewhere/stage-1-0/abc", "x");
  // Thirty days is far past the retention, so the link above it is what must keep this stage
  // alive.
  set_mtime(tmp / "elsewhere/stage-1-0", system_clock::now() - std::chrono::days(30));
  fs::create_directory_symlink(tmp / "elsewhere", retired_histories_dir(root));
  remove_expired_retirements(root, system_clock::now());
  EXPECT_TRUE(fs::exists(tmp / "elsewhere/stage-1-0/abc"));
  remove_expired_retirements(tmp / "missing", system_clock::now());  // nothing to do, no error
}

}  // namespace
}  // namespace dravnel::expert_history
