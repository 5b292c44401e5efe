// Checking and unpacking Skill packages.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "utils/sha256.h"
#include "expert_skills/archive.h"
#include "expert_skills/names.h"
#include "support/file_mode.h"
#include "support/temp_dir.h"
#include "zip_writer.h"

namespace dravnel::expert_skills {
namespace {

using service_sim::kDirectoryMode;
using service_sim::kRegularFileMode;
using service_sim::skill_markdown;
using service_sim::write_zip;
using service_sim::ZipEntrySpec;
using testing::TempDir;
using testing::own_mode_of;

// The mode is the Unix mode stored in the archive, file type bits included, which lets cases pose
// as links or devices.
ZipEntrySpec file(std::string name, std::string data, std::uint32_t mode = kRegularFileMode) {
  return {std::move(name), std::move(data), mode};
}

// The default Skill name is the one the accepted cases expect, so a case that wants a bad name
// passes its own.
ZipEntrySpec skill_md(std::string name, std::string skill = "tool") {
  return file(std::move(name), skill_markdown(skill));
}


TEST(SkillArchive, ChecksEveryEntryBeforeTrustingIt) {
  // Small limits let a few hundred bytes trip each rule. Five entries exceed 4, a file of 201
  // bytes exceeds 200, and two files of 150 bytes fit singly but exceed 300 together with the
  // entry point.
  ArchiveLimits small;
  small.max_entries = 4;
  small.max_file_bytes = 200;
  small.max_total_bytes = 300;
  small.max_entrypoint_bytes = 200;

  struct Case {
    const char* behaviour;
    std::vector<ZipEntrySpec> entries;
    std::string_view error;  // empty: unpacks as Skill "tool"
    // Cases that name no limits run with the defaults, so size plays no part in their result.
    ArchiveLimits limits = {};
  };
  const std::string big(150, 'x');
  // Names are judged by portability: aux.txt is refused because AUX is a Windows device name even
  // with an extension, while COM10 passes because the device numbers have one digit. Paths are
  // compared after normalizing, so d/a and d//a count as the same file. The octal modes 0120777,
  // 0020644 and 0010644 carry the type bits of a link, a character device and a FIFO; 0600 has no
  // type bits and is taken as a plain file.
  const Case cases[] = {
      {"entry point at the root", {skill_md("SKILL.md"), file("a.txt", "a")}, ""},
      {"entry point one directory down", {skill_md("tool/SKILL.md"), file("tool/a.txt", "a")}, ""},
      {"the prefix directory entry is skipped",
       {file("tool/", "", kDirectoryMode), skill_md("tool/SKILL.md")}, ""},
      {"COM10 is an ordinary name", {skill_md("tool/SKILL.md"), file("tool/COM10.md", "")}, ""},
      {"bare permission bits count as a plain file",
       {skill_md("SKILL.md"), file("a.txt", "a", 0600)}, ""},
      {"CRLF front matter", {file("SKILL.md", "---\r\nname: tool\r\ndescription: d\r\n---\r\n")}, ""},
      {"entry point two levels down", {skill_md("a/b/SKILL.md")}, kOneRootEntrypoint},
      {"two entry points", {skill_md("SKILL.md"), skill_md("tool/SKILL.md")}, kOneRootEntrypoint},
      {"no entry point", {file("README.md", "x")}, kOneRootEntrypoint},
      {"entry beside the Skill's directory",
       {skill_md("tool/SKILL.md"), file("other/readme.txt", "x")}, kFileOutsideRoot},
      {"parent component", {skill_md("tool/SKILL.md"), file("tool/../x", "x")}, kUnsafeArchivePath},
      {"device name", {skill_md("tool/SKILL.md"), file("tool/aux.txt", "x")},
       kNonportableArchivePath},
      {"trailing dot", {skill_md("tool/SKILL.md"), file("tool/name.", "x")},
       kNonportableArchivePath},
      {"symbolic link", {skill_md("SKILL.md"), file("link", "/etc/passwd", 0120777)},
       kLinksForbidden},
      {"character device", {skill_md("SKILL.md"), file("dev", "", 0020644)}, kLinksForbidden},
      {"FIFO", {skill_md("SKILL.md"), file("fifo", "", 0010644)}, kLinksForbidden},
      {"same path twice", {skill_md("SKILL.md"), file("a", "1"), file("a", "2")},
       kDuplicateArchivePath},
      {"same path spelled twice", {skill_md("SKILL.md"), file("d/a", "1"), file("d//a", "2")},
       kDuplicateArchivePath},
      {"upper-case Skill name", {skill_md("SKILL.md", "My-Skill")}, kUnsafeSkillName},
      {"name that is no string", {file("SKILL.md", "---\nname: 12\ndescription: d\n---\n")},
       kMissingSkillName},
      {"no front matter", {file("SKILL.md", "# tool\n")}, kMissingFrontMatter},
      {"front matter never closed", {file("SKILL.md", "---\nname: tool\n")}, kMissingFrontMatter},
      {"blank description", {file("SKILL.md", "---\nname: tool\ndescription: '  '\n---\n")},
       kMetadataMismatch},
      {"entry point not UTF-8", {file("SKILL.md", "---\nname: tool\n---\n\xff")}, kInvalidEntrypoint},
      {"too many entries",
       {skill_md("SKILL.md"), file("a", ""), file("b", ""), file("c", ""), file("d", "")},
       kTooManyEntries, small},
      {"one file above the limit", {skill_md("SKILL.md"), file("a", std::string(201, 'x'))},
       kSkillFileTooLarge, small},
      {"files above the total", {skill_md("SKILL.md"), file("a", big), file("b", big)},
       kArchiveTooLarge, small},
      {"entry point above its limit",
       {file("SKILL.md", skill_markdown("tool") + std::string(200, '#'))}, kEntrypointTooLarge,
       small},
  };
  for (const auto& c : cases) {
    // Each case needs its own package directory, because a second Skill named "tool" in the same
    // one would be refused.
    TempDir package;
    auto extracted = extract_skill_package(package.path(), write_zip(c.entries), c.limits);
    if (c.error.empty()) {
      ASSERT_TRUE(extracted) << c.behaviour << ": " << extracted.error();
      EXPECT_EQ(extracted->name, "tool") << c.behaviour;
      // The Skill lands under its declared name whether the archive held it at the root or one
      // directory down.
      EXPECT_TRUE(std::filesystem::is_regular_file(package / "skills/tool/SKILL.md")) << c.behaviour;
    } else {
      ASSERT_FALSE(extracted) << c.behaviour;
      EXPECT_EQ(extracted.error(), c.error) << c.behaviour;
    }
  }
}

TEST(SkillArchive, ReaderErrorsPassThrough) {
  struct Case {
    const char* behaviour;
    std::string bytes;
  };
  // The fourth member of an entry overrides the declared size, here 5 for three bytes of data, and
  // the fifth overrides the checksum.
  const Case cases[] = {
      {"not an archive", "this is no zip"},
      {"CRC-32 that does not match",
       write_zip({skill_md("SKILL.md"), ZipEntrySpec{"a", "abc", kRegularFileMode, {}, 1234}})},
      // The reader checks the length against the declared size itself, before our own check.
      {"declared size other than the data",
       write_zip({skill_md("SKILL.md"), ZipEntrySpec{"a", "abc", kRegularFileMode, 5}})},
      {"front matter that is no YAML", write_zip({file("SKILL.md", "---\nname: [tool\n---\n")})},
  };
  for (const auto& c : cases) {
    TempDir package;
    auto extracted = extract_skill_package(package.path(), c.bytes);
    ASSERT_FALSE(extracted) << c.behaviour;
    // The wording comes from the underlying readers, so the test asks only that there is a
    // message.
    EXPECT_FALSE(extracted.error().empty()) << c.behaviour;
  }
}

TEST(SkillArchive, RecordsEveryFileWithItsDigestAndExecuteBit) {
  TempDir package;
  const std::string script = "#!/bin/sh\necho hi\n";
  const auto md = skill_markdown("tool");
  auto extracted = extract_skill_package(
      package.path(), write_zip({file("tool/SKILL.md", md), file("tool/bin/", "", kDirectoryMode),
                                 file("tool/bin/run.sh", script, 0100744),
                                 file("tool/secret.txt", "s", 0100600)}));
  ASSERT_TRUE(extracted) << extracted.error();
  // Paths are relative to the package directory and include the skills/tool part. The entry for
  // bin/ is missing because directories are not recorded.
  const std::vector<CachedFile> expected{
      {"skills/tool/SKILL.md", sha256_hex(md)},
      {"skills/tool/bin/run.sh", sha256_hex(script)},
      {"skills/tool/secret.txt", sha256_hex("s")},
  };
  EXPECT_EQ(extracted->files, expected);
  // The umask can be read only by setting it, so it is put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The stored mode is 0744, but any file marked executable is expected as 0755 whatever the
  // umask.
  EXPECT_EQ(own_mode_of(package / "skills/tool/bin/run.sh"), 0755u);
  // The stored 0600 is not kept: a plain file gets 0666 less the umask, which is 0644 under a
  // umask of 022.
  EXPECT_EQ(own_mode_of(package / "skills/tool/secret.txt"), 0666u & ~mask);
}

TEST(SkillArchive, ASecondPackageWithTheSameSkillNameIsRefused) {
  TempDir package;
  // Unpacking the same bytes twice is enough, since both would go to skills/tool. The second call
  // must report the clash and not overwrite the first.
  const auto zip = write_zip({skill_md("SKILL.md")});
  ASSERT_TRUE(extract_skill_package(package.path(), zip));
  auto again = extract_skill_package(package.path(), zip);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kDuplicateSkillName);
}

}  // namespace
}  // namespace dravnel::expert_skills
