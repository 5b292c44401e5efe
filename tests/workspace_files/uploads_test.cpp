/*
 * Exercises the upload helpers on real temporary directories: saving a pasted file, copying and
 * deleting attachments, sweeping old staging folders and reporting attachment status. Most tests
 * are tables. Each row builds its own fresh tree, makes one call, then checks the returned value
 * or error and what is left on disk. Refusals are checked on both sides, the exact message and the
 * absence of stray files. Time is passed in rather than read from the clock, so names and ages are
 * exact.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/file_tree.h"
#include "utils/base64.h"
#include "utils/log.h"
#include "utils/log_memory.h"
#include "utils/os_error.h"
#include "utils/remove_tree.h"
#include "workspace_files/attachment_dirs.h"
#include "workspace_files/attachment_status.h"
#include "workspace_files/copy_upload.h"
#include "workspace_files/delete_upload.h"
#include "workspace_files/paste_file.h"
#include "workspace_files/upload_staging.h"

namespace dravnel::workspace_files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::make_dir;
using testing::make_link;
using testing::names_in;
using testing::read_file;

// Fixed time stamp for pasted files, so the expected names can be written out with the prefix
// 1700000000123.
constexpr std::uint64_t kMillis = 1'700'000'000'123;

// Builds an expected error from one of the message constants and its cause. fmt::runtime is needed
// because the format arrives as a parameter, which fmt cannot check at compile time.
std::string text(std::string_view format, std::string_view cause) {
  return fmt::format(fmt::runtime(format), cause);
}

Result<std::string> paste(const fs::path& base, std::string_view name, std::string_view data,
                          std::string_view owner) {
  // Kept in a named string so that its characters stay alive until the call has returned.
  const std::string base_text = base.string();
  return upload_save_paste_file({base_text, name, data, owner, kMillis});
}

TEST(AttachmentDirs, OwnerIdsNeverLeaveTheAttachmentRoot) {
  struct Case {
    const char* name;
    std::optional<std::string> owner;
    std::string want;
  };
  // Each byte that is not allowed becomes one underscore, so ".." turns into "__" and can no
  // longer climb. The count goes by bytes: the Chinese character is three bytes in UTF-8 and gives
  // "___". An empty and an absent owner both mean the attachment root itself.
  const std::vector<Case> cases = {
      {"conversation id", "conv-1A", "/w/.dravnel/attachments/conv-1A"},
      {"two dots", "..", "/w/.dravnel/attachments/__"},
      {"dot and slash", "a.b/c", "/w/.dravnel/attachments/a_b_c"},
      {"multi-byte, one per byte", "中", "/w/.dravnel/attachments/___"},
      {"staging id", "staging_9", "/w/.dravnel/attachments/staging_9"},
      {"empty", "", "/w/.dravnel/attachments"},
      {"absent", std::nullopt, "/w/.dravnel/attachments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(attachment_owner_dir("/w", c.owner), fs::path(c.want));
  }
}

TEST(PasteFile, WritesTheDecodedBytesUnderTheMillisecondName) {
  struct Case {
    const char* name;
    std::string file_name;
    std::string owner;
    std::string want_relative;
  };
  // The stored name is the milliseconds, an underscore, then the cleaned name. In the first row
  // the leading blank also becomes an underscore, hence the two in "1700000000123__a_b_c.png".
  // Dots are kept, since ".." does no harm once the slashes around it are gone.
  const std::vector<Case> cases = {
      {"blank, slash and backslash become underscores", " a/b\\c.png", "conv-1",
       ".dravnel/attachments/conv-1/1700000000123__a_b_c.png"},
      {"other characters stay", "文件 1.txt", "conv-1", ".dravnel/attachments/conv-1/1700000000123_文件_1.txt"},
      {"owner of two dots", "x.txt", "..", ".dravnel/attachments/__/1700000000123_x.txt"},
      {"owner with dot and slash", "x.txt", "a.b/c", ".dravnel/attachments/a_b_c/1700000000123_x.txt"},
      {"empty owner writes into the root", "x.txt", "", ".dravnel/attachments/1700000000123_x.txt"},
      {"a climbing name stays a name", "../../escape", "o", ".dravnel/attachments/o/1700000000123_.._.._escape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir base;
    auto written = paste(base.path(), c.file_name, base64_encode("picture bytes"), c.owner);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, (base / c.want_relative).string());
    EXPECT_EQ(read_file(*written), "picture bytes");
  }
}

TEST(PasteFile, AcceptsOnlyCanonicalBase64) {
  struct Case {
    const char* name;
    std::string data;
    std::optional<std::string> want_bytes;
    std::string want_error;
  };
  // The numbers in the errors are byte values and zero-based offsets: 10 is the line break, 58 the
  // colon after "data", 45 the minus sign. "aGl=" fails because "l" stands for 37, binary 100101,
  // and the last two bits do not fit into the single byte left over. "aGk=" ends in 36, binary
  // 100100, and passes. Empty input is valid and gives an empty file.
  const std::vector<Case> cases = {
      {"canonical", "aGk=", "hi", ""},
      {"no padding needed", "aGV5", "hey", ""},
      {"empty", "", "", ""},
      {"missing padding", "aGk", std::nullopt, "Invalid input length"},
      {"line break", "aG\nk=", std::nullopt, "Invalid symbol 10, offset 2."},
      {"data URL header", "data:image/png;base64,aGk=", std::nullopt, "Invalid symbol 58, offset 4."},
      {"non-zero trailing bits", "aGl=", std::nullopt, "Invalid last symbol 108, offset 2."},
      {"padding inside", "a=Gk", std::nullopt, "Invalid padding"},
      {"URL-safe alphabet", "a-_k", std::nullopt, "Invalid symbol 45, offset 1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir base;
    auto written = paste(base.path(), "p.txt", c.data, "o");
    if (c.want_bytes) {
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(read_file(*written), *c.want_bytes);
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), text(kDecodeFailed, c.want_error));
      // Decoding has to come before any directory is created, so bad data leaves no trace in the
      // base.
      EXPECT_FALSE(fs::exists(base / ".dravnel"));
    }
  }
}

// Every refusal leaves the outside folder untouched.
TEST(PasteFile, RefusesWritesOutsideTheOwnerDirectory) {
  struct Case {
    const char* name;
    // May be empty when the row needs no preparation on disk.
    std::function<void(const fs::path& base, const fs::path& outside)> arrange;
    std::string base_suffix;  // "relative" stands for a relative base
    std::string file_name;
    std::string owner;
    std::function<std::string(const fs::path& base)> want_error;
  };
  // With 300 bytes the name is over the 255 that common file systems allow for one component, so
  // the refusal comes from the operating system.
  const std::string long_name(300, 'n');
  // Strings with a NUL are built with an explicit length, because the plain constructor would stop
  // at the NUL and the row would test an ordinary name. The link rows plant a link at each level
  // in turn, .dravnel, attachments and the owner directory, and the error must name the level that
  // is the link.
  const std::vector<Case> cases = {
      {"relative base", {}, "relative", "x.txt", "o",
       [](const fs::path&) { return std::string("directoryPath must be an absolute path"); }},
      {"NUL in the base", {}, std::string("\0x", 2), "x.txt", "o",
       [](const fs::path&) { return std::string("directoryPath contains a NUL byte"); }},
      {"NUL in the name", {}, "", std::string("x\0.sh", 5), "o",
       [](const fs::path&) { return std::string("fileName contains a NUL byte"); }},
      {"NUL in the owner", {}, "", "x.txt", std::string("o\0/../..", 8),
       [](const fs::path&) { return std::string("uploadOwnerId contains a NUL byte"); }},
      {".dravnel is a link",
       [](const fs::path& base, const fs::path& outside) { make_link(outside, base / ".dravnel"); }, "",
       "x.txt", "o",
       [](const fs::path& base) { return text(kCreateAttachmentsDirFailed, (base / ".dravnel").string() + " is a symbolic link"); }},
      {"attachments is a link",
       [](const fs::path& base, const fs::path& outside) {
         make_link(outside, base / ".dravnel" / "attachments");
       }, "", "x.txt", "o",
       [](const fs::path& base) {
         return text(kCreateAttachmentsDirFailed, (base / ".dravnel/attachments").string() + " is a symbolic link");
       }},
      {"the owner directory is a link",
       [](const fs::path& base, const fs::path& outside) {
         make_link(outside, base / ".dravnel" / "attachments" / "o");
       }, "", "x.txt", "o",
       [](const fs::path& base) {
         return text(kCreateAttachmentsDirFailed, (base / ".dravnel/attachments/o").string() + " is a symbolic link");
       }},
      {"a dangling link at the file's name",
       [](const fs::path& base, const fs::path& outside) {
         // The link's target does not exist, so a check that follows links would call the name
         // free, and a plain create would then make "planted" in the outside folder. EEXIST is
         // what an exclusive create reports, as it does not follow the link.
         make_link(outside / "planted", base / ".dravnel/attachments/o/1700000000123_x.txt");
       }, "", "x.txt", "o",
       [](const fs::path&) { return text(kWriteFailed, os_error_text(EEXIST)); }},
      {"an over-long name", {}, "", long_name, "o",
       [](const fs::path&) { return text(kWriteFailed, os_error_text(ENAMETOOLONG)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const fs::path base = make_dir(root / "work");
    const fs::path outside = make_dir(root / "outside");
    // Calling an empty std::function throws, so rows without preparation are skipped here.
    if (c.arrange) c.arrange(base, outside);
    // The suffix is appended to the text, not joined as a path, so the NUL row yields the real
    // base followed by a NUL and "x".
    const std::string base_text = c.base_suffix == "relative" ? "work/sub" : base.string() + c.base_suffix;
    auto written = upload_save_paste_file({base_text, c.file_name, base64_encode("data"), c.owner, kMillis});
    ASSERT_FALSE(written) << *written;
    EXPECT_EQ(written.error(), c.want_error(base));
    // A matching error alone would not show that nothing had been written through the link before
    // the refusal.
    EXPECT_TRUE(names_in(outside).empty());
  }
}

// A staging area and a work directory below one temporary root. Members are initialised in the
// order of declaration, so root has to stay first. owner_dir is only a path here: it does not
// exist until a test or the copy creates it, and some tests list its names before that.
struct CopyFixture {
  TempDir root;
  fs::path staging = make_dir(root / "staging" / ".dravnel" / "attachments" / "staging_1");
  fs::path work = make_dir(root / "work");
  fs::path owner_dir = work / ".dravnel" / "attachments" / "conv";

  // Spells out the staging path again because write takes a path relative to root. It must keep
  // matching the staging member.
  fs::path staged(std::string_view name, std::string_view content) const {
    return root.write(("staging/.dravnel/attachments/staging_1/" + std::string(name)), content);
  }
  fs::path owned(std::string_view name, std::string_view content) const {
    return root.write("work/.dravnel/attachments/conv/" + std::string(name), content);
  }
  // Copies for the fixed owner "conv", which has to agree with the last part of owner_dir.
  Result<std::string> copy(const fs::path& source) const {
    const std::string base = work.string();
    const std::string file = source.string();
    return upload_copy_file_to_directory({base, file, "conv"});
  }
};

TEST(CopyUpload, NamesTheCopyAfterTheSourceAndSkipsDifferentFiles) {
  struct Case {
    const char* name;
    std::string source_name;
    std::vector<std::pair<std::string, std::string>> already;  // files in the owner directory
    std::string want_name;
  };
  // The number goes before the last dot: "a.tar.gz" becomes "a.tar-2.gz", while ".hidden" counts
  // as all stem and becomes ".hidden-2". In the -3 row "SOURCEX" begins with the source's bytes
  // but is longer, so comparing only a common prefix would wrongly reuse it. A name that is not
  // UTF-8 is replaced as a whole, extension included.
  const std::vector<Case> cases = {
      {"free name", "pic.png", {}, "pic.png"},
      {"identical file is reused", "pic.png", {{"pic.png", "SOURCE"}}, "pic.png"},
      {"different content takes -2", "pic.png", {{"pic.png", "other"}}, "pic-2.png"},
      {"identical -2 is reused", "pic.png", {{"pic.png", "other"}, {"pic-2.png", "SOURCE"}}, "pic-2.png"},
      {"different -2 takes -3", "pic.png", {{"pic.png", "other"}, {"pic-2.png", "SOURCEX"}}, "pic-3.png"},
      {"no extension", "notes", {{"notes", "x"}}, "notes-2"},
      {"a hidden name is its own stem", ".hidden", {{".hidden", "x"}}, ".hidden-2"},
      {"a trailing dot keeps an empty extension", "name.", {{"name.", "x"}}, "name-2."},
      {"last dot splits", "a.tar.gz", {{"a.tar.gz", "x"}}, "a.tar-2.gz"},
      {"blanks are sanitised", "my pic.png", {}, "my_pic.png"},
      {"a name that is not UTF-8", "\xff\xfe.png", {}, "upload.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CopyFixture f;
    const fs::path source = f.staged(c.source_name, "SOURCE");
    for (const auto& [name, content] : c.already) f.owned(name, content);
    // Taken after the existing files are in place, so the later difference is only what the copy
    // added.
    const auto before = names_in(f.owner_dir);
    auto copied = f.copy(source);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(*copied, (f.owner_dir / c.want_name).string());
    EXPECT_EQ(read_file(*copied), "SOURCE");
    for (const auto& [name, content] : c.already) EXPECT_EQ(read_file(f.owner_dir / name), content) << name;
    const auto after = names_in(f.owner_dir);
    const bool reused = std::find(before.begin(), before.end(), c.want_name) != before.end();
    // Reusing an identical file adds nothing, and a new copy adds exactly one entry, so a leftover
    // temporary file would show up here too.
    EXPECT_EQ(after.size(), before.size() + (reused ? 0 : 1));
  }
}

TEST(CopyUpload, AcceptsOnlySourcesBelowAnAttachmentsFolder) {
  struct Case {
    const char* name;
    std::function<fs::path(const CopyFixture&)> source;
    // Receives the source as well, since a file already in the owner directory is expected back
    // under its own path.
    std::function<Result<std::string>(const CopyFixture&, const fs::path&)> want;
  };
  // The message is copied into a string that the returned lambda owns, so it does not depend on
  // the argument's lifetime.
  const auto refused = [](std::string_view message) {
    return [m = std::string(message)](const CopyFixture&, const fs::path&) -> Result<std::string> { return fail(m); };
  };
  // What counts is where the source really lies, not how its path is spelled. A link out of an
  // attachments folder is refused, and a link into one is accepted. A missing source and a folder
  // give the same error.
  const std::vector<Case> cases = {
      {"a file outside", [](const CopyFixture& f) { return f.root.write("elsewhere/a.txt", "x"); },
       refused(kCopyOutside)},
      {"spelled attachments left through ..",
       [](const CopyFixture& f) {
         // From attachments the two ".." steps lead to .dravnel and then to staging, so the path
         // names this file. It exists, so the refusal is about its place and not about a missing
         // source.
         f.root.write("staging/outside.txt", "x");
         return f.root / "staging/.dravnel/attachments/../../outside.txt";
       },
       refused(kCopyOutside)},
      {"a link to a file outside",
       [](const CopyFixture& f) {
         return make_link(f.root.write("elsewhere/a.txt", "x"), f.staging / "a.txt");
       },
       refused(kCopyOutside)},
      {"a link into an attachments folder is followed",
       [](const CopyFixture& f) { return make_link(f.staged("pic.png", "P"), f.root / "elsewhere" / "alias.png"); },
       [](const CopyFixture& f, const fs::path&) -> Result<std::string> {
         // The copy is named after the link, alias.png, and not after the pic.png it points to.
         return (f.owner_dir / "alias.png").string();
       }},
      {"already in the owner directory",
       [](const CopyFixture& f) { return f.owned("mine.png", "M"); },
       [](const CopyFixture&, const fs::path& source) -> Result<std::string> { return source.string(); }},
      {"missing source", [](const CopyFixture& f) { return f.staging / "none.png"; }, refused(kSourceMissing)},
      {"a folder", [](const CopyFixture& f) { return make_dir(f.staging / "folder"); }, refused(kSourceMissing)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CopyFixture f;
    const fs::path source = c.source(f);
    // Listed after the source is arranged, because some rows put the source itself into the owner
    // directory.
    const auto before = names_in(f.owner_dir);
    auto copied = f.copy(source);
    const auto want = c.want(f, source);
    ASSERT_EQ(copied.has_value(), want.has_value()) << (copied ? *copied : copied.error());
    if (want) {
      EXPECT_EQ(*copied, *want);
    } else {
      EXPECT_EQ(copied.error(), want.error());
      EXPECT_EQ(names_in(f.owner_dir), before);
    }
  }
}

TEST(CopyUpload, NeverWritesThroughALinkInTheOwnerDirectory) {
  CopyFixture f;
  const fs::path source = f.staged("pic.png", "SOURCE");
  const fs::path planted = f.root / "elsewhere" / "planted.png";
  // The folder must exist. Otherwise a write through the link would fail by itself, and the check
  // that planted is absent would prove nothing.
  make_dir(planted.parent_path());
  make_link(planted, f.owner_dir / "pic.png");  // dangling
  auto copied = f.copy(source);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, (f.owner_dir / "pic-2.png").string());
  EXPECT_FALSE(fs::exists(planted));

  // A link to an identical file is not "the same file" either.
  CopyFixture g;
  // Following the link would find the same bytes and reuse pic.png, handing back a path whose
  // content lives outside the owner directory. The link therefore only occupies the name, and the
  // copy becomes pic-2.png.
  const fs::path same = g.root.write("elsewhere/same.png", "SOURCE");
  make_link(same, g.owner_dir / "pic.png");
  auto second = g.copy(g.staged("pic.png", "SOURCE"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, (g.owner_dir / "pic-2.png").string());
}

TEST(CopyUpload, KeepsThePermissionBits) {
  CopyFixture f;
  const fs::path source = f.staged("run.sh", "#!/bin/sh\n");
  // The execute bits are not part of a usual default file mode, so a copy that dropped the
  // source's mode would be noticed.
  fs::permissions(source, fs::perms(0750));
  auto copied = f.copy(source);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(testing::mode_of(*copied), 0750u);
}

TEST(CopyUpload, RefusesAnOwnerDirectoryReachedThroughALink) {
  CopyFixture f;
  const fs::path outside = make_dir(f.root / "outside");
  // Only the destination is affected: the source comes from the separate staging tree, so it stays
  // acceptable and the error is about the owner directory.
  make_link(outside, f.work / ".dravnel");
  auto copied = f.copy(f.staged("pic.png", "P"));
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), text(kCreateAttachmentsDirFailed, (f.work / ".dravnel").string() + " is a symbolic link"));
  EXPECT_TRUE(names_in(outside).empty());
}

TEST(DeleteUpload, RemovesOnlyFilesOfTheOwnerDirectory) {
  struct Case {
    const char* name;
    std::optional<std::string> owner;
    std::function<fs::path(const CopyFixture&)> target;
    // True means a file was removed, false that there was nothing to remove, and an error that the
    // target lies outside the owner directory.
    Result<bool> want;
    bool target_stays;
  };
  // An owner directory that does not exist gives false rather than an error, even though the
  // target exists under "conv". A folder is left alone with false. Files in deeper folders still
  // belong to the owner, and without an owner the boundary is the attachment root.
  const std::vector<Case> cases = {
      {"a file of the owner", "conv", [](const CopyFixture& f) { return f.owned("a.png", "x"); }, true, false},
      {"a missing file", "conv", [](const CopyFixture& f) { return f.owner_dir / "none.png"; }, false, false},
      {"a missing owner directory", "other", [](const CopyFixture& f) { return f.owned("a.png", "x"); }, false, true},
      {"a folder inside", "conv", [](const CopyFixture& f) { return make_dir(f.owner_dir / "sub"); }, false, true},
      {"another owner's file", "conv",
       [](const CopyFixture& f) { return f.root.write("work/.dravnel/attachments/other/a.png", "x"); },
       fail(std::string(kDeleteOutside)), true},
      {"a link to a file outside", "conv",
       [](const CopyFixture& f) { return make_link(f.root.write("elsewhere/keep.txt", "k"), f.owner_dir / "l.png"); },
       fail(std::string(kDeleteOutside)), true},
      {"a file below a folder inside", "conv",
       [](const CopyFixture& f) { return f.owned("sub/deep.png", "x"); }, true, false},
      {"no owner: the attachment root", std::nullopt,
       [](const CopyFixture& f) { return f.root.write("work/.dravnel/attachments/top.png", "x"); }, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CopyFixture f;
    // Created for every row, so the missing-file row gets past the directory, and the last check
    // can show that deleting a file keeps its directory.
    make_dir(f.owner_dir);
    const fs::path target = c.target(f);
    const std::string base = f.work.string();
    const std::string file = target.string();
    // Left unset when the row has no owner. The view points into the table, which outlives the
    // call.
    std::optional<std::string_view> owner;
    if (c.owner) owner = *c.owner;
    auto removed = upload_delete_file({base, file, owner});
    ASSERT_EQ(removed.has_value(), c.want.has_value()) << (removed ? "removed" : removed.error());
    if (c.want) {
      EXPECT_EQ(*removed, *c.want);
    } else {
      EXPECT_EQ(removed.error(), c.want.error());
    }
    std::error_code ec;
    // Looks at the link itself. Following it would report on the outside file and miss a link that
    // had been deleted.
    EXPECT_EQ(fs::exists(fs::symlink_status(target, ec)), c.target_stays);
    EXPECT_TRUE(fs::is_directory(f.owner_dir));
  }
}

// The owner directory exists in the base, but the base's ".dravnel" leads elsewhere: the file
// found there is not deleted.
TEST(DeleteUpload, RefusesAnOwnerDirectoryReachedThroughALink) {
  TempDir root;
  const fs::path work = make_dir(root / "work");
  const fs::path keep = root.write("other/.dravnel/attachments/conv/keep.png", "k");
  // The owner directory and the file both resolve into "other", so comparing the two resolved
  // paths would accept the file. The refusal depends on noticing that the way from the base passes
  // through a link.
  make_link(root / "other" / ".dravnel", work / ".dravnel");
  const std::string base = work.string();
  const std::string file = (work / ".dravnel/attachments/conv/keep.png").string();
  auto removed = upload_delete_file({base, file, std::string_view("conv")});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), kDeleteOutside);
  EXPECT_TRUE(fs::exists(keep));
}

TEST(StagingSweep, RemovesOwnerDirectoriesUntouchedForSevenDays) {
  // The extra half second makes the sweep deal with fractions. In the half-a-second-short row the
  // folder dates from 1699395200.9, an age of 604799.6 seconds. Cutting both times to whole
  // seconds first would give 604800 and remove it too early.
  const auto now = std::chrono::system_clock::time_point(1'700'000'000s) + 500ms;
  TempDir home;
  const fs::path data_root = home / ".dravnel";
  const fs::path staging = attachments_root(data_root / "tmp-uploads");
  const fs::path kept_target = home.write("elsewhere/old/keep.txt", "k");
  struct Entry {
    const char* name;
    std::chrono::system_clock::duration age;
    enum { Folder, File, Link } kind;
    bool removed;
  };
  // Seven days are 604800 seconds, and reaching that age exactly is enough for removal. Time
  // stamps in the future count as fresh. Old plain files and links stay, since only real
  // directories are swept.
  const std::vector<Entry> entries = {
      {"exactly-seven-days", 604'800s, Entry::Folder, true},
      {"older", 900'000s, Entry::Folder, true},
      {"a-second-short", 604'799s, Entry::Folder, false},
      {"half-a-second-short", 604'799s + 600ms, Entry::Folder, false},
      {"from-the-future", -10s, Entry::Folder, false},
      {"plain-old-file", 900'000s, Entry::File, false},
      {"link-to-old-folder", 900'000s, Entry::Link, false},
  };
  for (const auto& e : entries) {
    const fs::path at = staging / e.name;
    if (e.kind == Entry::Folder) home.write((at / "draft.png").lexically_relative(home.path()).string(), "d");
    if (e.kind == Entry::File) home.write(at.lexically_relative(home.path()).string(), "f");
    if (e.kind == Entry::Link) make_link(kept_target.parent_path(), at);
    // Comes last for each entry, because creating draft.png updates its folder's modification
    // time.
    testing::set_modified(at, now - e.age);
  }
  // The folder behind the link is made old as well, so a sweep that followed the link would find
  // it stale and delete keep.txt.
  testing::set_modified(kept_target.parent_path(), now - 900'000s);

  // One call both sweeps and returns the directory. The result is tmp-uploads itself, not the
  // attachments folder below it that holds the owner directories.
  auto dir = get_tmp_upload_dir(data_root, now);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, (data_root / "tmp-uploads").string());
  for (const auto& e : entries) {
    std::error_code ec;
    EXPECT_EQ(!fs::exists(fs::symlink_status(staging / e.name, ec)), e.removed) << e.name;
  }
  EXPECT_EQ(read_file(kept_target), "k");
}

TEST(StagingSweep, CreatesTheStagingRootAndLeavesLinkedRootsAlone) {
  const auto now = std::chrono::system_clock::time_point(1'700'000'000s);
  {
    TempDir home;
    auto dir = get_tmp_upload_dir(home / ".dravnel", now);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_TRUE(fs::is_directory(*dir));
    // The data directory is created for its user alone, with no access for group or others.
    EXPECT_EQ(testing::mode_of(home / ".dravnel"), 0700u);
  }
  {
    // An attachment root reached through a link is not swept: its old folders belong elsewhere.
    TempDir home;
    const fs::path old = home.write("elsewhere/.dravnel/attachments/old/a.png", "a").parent_path();
    testing::set_modified(old, now - 900'000s);
    make_link(home / "elsewhere" / ".dravnel", home / ".dravnel" / "tmp-uploads" / ".dravnel");
    // A linked root is no error: the call still succeeds and merely leaves the old folder where it
    // is.
    ASSERT_TRUE(get_tmp_upload_dir(home / ".dravnel", now));
    EXPECT_TRUE(fs::exists(old / "a.png"));
  }
  auto no_home = get_tmp_upload_dir(std::nullopt, now);
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error(), kNoHomeDirectory);
}

TEST(StagingSweep, LogsAFailedRemovalAndGoesOn) {
  const auto now = std::chrono::system_clock::time_point(1'700'000'000s);
  TempDir home;
  const fs::path staging = attachments_root(home / ".dravnel" / "tmp-uploads");
  // Nested deeper than the removal walks: the removal fails part-way.
  fs::path deep = staging / "deep";
  // The loop runs from 0 up to and including the limit, which puts one level more than the limit
  // below staging/deep.
  for (int i = 0; i <= kRemoveTreeMaxDepth; ++i) deep /= "d";
  make_dir(deep);
  make_dir(staging / "old");
  // Set only after the nested folders exist, since adding a child renews the parent's time. The
  // variable deep now names the innermost folder, so the outer one is spelled out.
  testing::set_modified(staging / "deep", now - 900'000s);
  testing::set_modified(staging / "old", now - 900'000s);

  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink, log::Level::Debug);
  auto dir = get_tmp_upload_dir(home / ".dravnel", now);
  // The sink is global. It is reset before the first assertion because a failing ASSERT leaves the
  // test at once and would keep the sink installed for later tests.
  log::set_sink(nullptr);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_FALSE(fs::exists(staging / "old"));
  const auto lines = sink->lines();
  // The sink accepts Debug and above, so a single line also shows that removing "old" successfully
  // logs nothing.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].target, kUploadLogTarget);
  // Only the start is compared, which leaves the wording of the cause after the colon open.
  EXPECT_TRUE(lines[0].message.starts_with(
      fmt::format("[upload] failed to remove stale staging directory {}: ", (staging / "deep").string())))
      << lines[0].message;
}

TEST(AttachmentStatus, ReportsEachPathInOrder) {
  TempDir dir;
  const fs::path file = dir.write("a.png", "x");
  // A link to itself can never be resolved. It does exist, though, so it is reported as unreadable
  // and not as missing.
  make_link(dir / "loop", dir / "loop");
  // Only a regular file is available; a directory counts as missing, and so does a path that goes
  // on below a file. The leading blank is not trimmed, so that row names a different path. An
  // empty path or one with a NUL gets a status like the others and does not stop the batch.
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {file.string(), kAttachmentAvailable},
      {(dir / "missing.png").string(), kAttachmentMissing},
      {dir.path().string(), kAttachmentMissing},
      {(file / "below").string(), kAttachmentMissing},
      {" " + file.string(), kAttachmentMissing},
      {std::string("a\0b", 3), kAttachmentMissing},
      {"", kAttachmentMissing},
      {(dir / "loop").string(), kAttachmentUnreadable},
  };
  std::vector<std::string> paths;
  for (const auto& [path, status] : cases) paths.push_back(path);
  const auto statuses = check_attachment_paths(paths);
  // Must stop the test on a mismatch, since the loop below indexes both lists together.
  ASSERT_EQ(statuses.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(statuses[i].path, cases[i].first);
    EXPECT_EQ(statuses[i].status, cases[i].second) << cases[i].first;
  }
  EXPECT_TRUE(check_attachment_paths({}).empty());
}

}  // namespace
}  // namespace dravnel::workspace_files
