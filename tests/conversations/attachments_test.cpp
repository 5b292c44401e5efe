// Attachment folders: the owner names, which can never leave the attachments root, and the
// removal of one owner's folder, which never follows a link.
#include "conversations/attachments.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace dravnel::conversations {
namespace {

namespace fs = std::filesystem;
using ::dravnel::testing::TempDir;
using ::dravnel::testing::read_file;

// Each character outside the allowed set becomes one underscore, counted in code points rather
// than bytes: the two Chinese characters take six bytes and give "__", and the four-byte emoji
// gives a single "_". Underscores pass unchanged, and an empty owner stays empty.
TEST(Attachments, OwnerNamesKeepOnlyLettersDigitsAndDashes) {
  struct Case {
    std::string owner;
    std::string name;
  };
  const Case cases[] = {
      {"abc-XYZ-019", "abc-XYZ-019"},
      {"/", "_"},
      {"a/ b", "a__b"},
      {" ", "_"},
      {".", "_"},
      {"..", "__"},
      {"a.b/c", "a_b_c"},
      {"文件", "__"},
      {"😀x", "_x"},
      {std::string("a\0b", 3), "a_b"},
      {"under_score", "under_score"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_owner_name(c.owner), c.name) << c.owner;
}

// A missing or empty owner yields the root with a trailing slash. That slash is part of the
// expectation, because fs::path counts it as an extra empty element and "attachments/" differs
// from "attachments" in a comparison.
TEST(Attachments, OwnerFoldersStayDirectlyInTheRoot) {
  const fs::path base = "/w";
  EXPECT_EQ(attachments_root(base), fs::path("/w/.dravnel/attachments"));
  EXPECT_EQ(attachment_owner_dir(base, "id-1"), fs::path("/w/.dravnel/attachments/id-1"));
  EXPECT_EQ(attachment_owner_dir(base, std::nullopt), fs::path("/w/.dravnel/attachments/"));
  EXPECT_EQ(attachment_owner_dir(base, ""), fs::path("/w/.dravnel/attachments/"));
  // Unreplaced, "/etc" would discard the base altogether, since appending an absolute path
  // replaces the left side, and ".." would climb out. After replacement "../.." is the single
  // component "_____", so the parent is the root itself.
  for (std::string_view hostile : {"../..", "/etc", "a/../../b", "..\\..", "\xe2\x80\xae..", "\n"}) {
    EXPECT_EQ(attachment_owner_dir(base, hostile).parent_path(), attachments_root(base)) << hostile;
  }
}

TEST(Attachments, DeletesTheOwnersFolderButNoLinkTarget) {
  TempDir dir;
  dir.write("w/.dravnel/attachments/id-1/a.txt", "a");
  dir.write("w/.dravnel/attachments/id-1/sub/b.txt", "b");
  dir.write("w/.dravnel/attachments/id-2/keep.txt", "keep");
  dir.write("outside/precious.txt", "precious");
  // Sits inside the folder to be deleted and points out of the base, so a removal that descended
  // through links would take precious.txt with it.
  fs::create_symlink(dir / "outside", dir / "w/.dravnel/attachments/id-1/link");
  auto removed = delete_attachment_owner_dir(dir / "w", "id-1");
  ASSERT_TRUE(removed) << removed.error();
  // The result has two layers: whether the call succeeded, checked above, and whether there was a
  // folder to remove, checked here.
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(dir / "w/.dravnel/attachments/id-1"));
  EXPECT_EQ(read_file(dir / "outside/precious.txt"), "precious") << "a link inside is removed, not followed";
  EXPECT_TRUE(fs::exists(dir / "w/.dravnel/attachments/id-2/keep.txt"));
  // Deleting again is a success with the value false, not an error; the same holds below when the
  // base folder does not exist.
  EXPECT_EQ(delete_attachment_owner_dir(dir / "w", "id-1"), false) << "nothing left to remove";
  EXPECT_EQ(delete_attachment_owner_dir(dir / "nowhere", "id-1"), false);
}

// Every component below the base that leads to the owner folder has to be a real directory. Each
// of the first three rows turns a different one into a link, and the last uses an empty owner,
// which would name the root and with it the folders of all owners.
TEST(Attachments, RefusesFoldersThatLeadElsewhere) {
  struct Case {
    const char* behaviour;
    std::function<void(const TempDir&)> arrange;
    std::string owner;
  };
  const Case cases[] = {
      {"the owner folder is a link to another folder",
       [](const TempDir& d) {
         fs::create_directories(d / "w/.dravnel/attachments");
         fs::create_symlink(d / "outside", d / "w/.dravnel/attachments/id-1");
       },
       "id-1"},
      {"the attachments root is a link",
       [](const TempDir& d) {
         fs::create_directories(d / "w/.dravnel");
         // Gives the link a real owner folder to lead to, so that a removal which followed it
         // would have something to delete.
         fs::create_directories(d / "outside/id-1");
         fs::create_symlink(d / "outside", d / "w/.dravnel/attachments");
       },
       "id-1"},
      {"the .dravnel folder is a link",
       [](const TempDir& d) {
         fs::create_directories(d / "w");
         // The whole remaining path exists behind the link, so the refusal cannot come from a
         // missing folder.
         fs::create_directories(d / "outside/attachments/id-1");
         fs::create_symlink(d / "outside", d / "w/.dravnel");
       },
       "id-1"},
      {"no owner: the root itself", [](const TempDir& d) { fs::create_directories(d / "w/.dravnel/attachments"); },
       ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Written before arrange() so that the link targets under "outside" already exist.
    dir.write("outside/precious.txt", "precious");
    c.arrange(dir);
    auto removed = delete_attachment_owner_dir(dir / "w", c.owner);
    ASSERT_FALSE(removed) << c.behaviour;
    EXPECT_EQ(removed.error(), kInvalidOwnerDir) << c.behaviour;
    EXPECT_EQ(read_file(dir / "outside/precious.txt"), "precious") << c.behaviour;
  }
}

}  // namespace
}  // namespace dravnel::conversations
