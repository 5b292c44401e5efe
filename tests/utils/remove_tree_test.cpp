/*
 * Runs remove_tree on real file trees: each test builds one under its own scratch directory,
 * removes it and looks at what is left. The result holds either a bool, true when something was
 * removed and false when the path was absent, or an error text. Presence is checked with
 * symlink_status, which does not follow links, so a dangling link would still count as present.
 */
#include "utils/remove_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace dravnel {
namespace {

namespace fs = std::filesystem;

class RemoveTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests running at the same time out of each other's
    // directories.
    root_ = fs::temp_directory_path() / ("remove-tree-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so an aborted earlier run may have left this directory behind.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& p, const char* text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  fs::path root_;
};

TEST_F(RemoveTree, RemovesNestedFilesFoldersAndSpecialFiles) {
  auto tree = root_ / "tree";
  write(tree / "a.txt");
  write(tree / "sub" / "deeper" / "b.txt");
  fs::create_directories(tree / "empty");
  // Opening a FIFO for reading blocks until a writer appears, so a removal that opened its entries
  // that way would hang here.
  ASSERT_EQ(::mkfifo((tree / "sub" / "fifo").c_str(), 0600), 0);
  fs::permissions(tree / "sub" / "deeper", fs::perms::owner_all);

  auto removed = remove_tree(tree);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
}

TEST_F(RemoveTree, LinksInsideAreRemovedWithoutTouchingTheirTargets) {
  auto outside = root_ / "outside";
  write(outside / "keep.txt", "precious");
  auto tree = root_ / "tree";
  write(tree / "own.txt");
  fs::create_directory_symlink(outside, tree / "dir-link");
  fs::create_symlink(outside / "keep.txt", tree / "file-link");

  ASSERT_TRUE(remove_tree(tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::is_regular_file(outside / "keep.txt"));
}

TEST_F(RemoveTree, ALinkAsStartingPointIsRemovedItself) {
  auto outside = root_ / "outside";
  write(outside / "keep.txt");
  fs::create_directory_symlink(outside, root_ / "link");

  auto removed = remove_tree(root_ / "link");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "link")));
  EXPECT_TRUE(fs::is_regular_file(outside / "keep.txt"));
}

TEST_F(RemoveTree, MissingPathIsNotAnError) {
  auto removed = remove_tree(root_ / "absent");
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
}

TEST_F(RemoveTree, TooDeepTreeFailsWithItsTextAndKeepsTheTop) {
  auto tree = root_ / "deep";
  fs::path p = tree;
  // Goes past the limit by two levels: with a maximum of 3 the loop would run for i = 0 to 4 and
  // put five directories below `tree`.
  for (int i = 0; i <= kRemoveTreeMaxDepth + 1; ++i) p /= "d";
  fs::create_directories(p);
  auto removed = remove_tree(tree);
  ASSERT_FALSE(removed);
  EXPECT_NE(removed.error().find(kRemoveTreeTooDeep), std::string::npos);
  EXPECT_TRUE(fs::is_directory(tree));
}

}  // namespace
}  // namespace dravnel
