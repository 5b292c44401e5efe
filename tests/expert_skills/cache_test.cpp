// The link-safe reader, readiness manifests, readiness checks and the merge of packages.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "utils/sha256.h"
#include "expert_skills/cached_file.h"
#include "expert_skills/manifest.h"
#include "expert_skills/merge.h"
#include "expert_skills/names.h"
#include "expert_skills/readiness.h"
#include "expert_skills/shared_dirs.h"
#include "support/temp_dir.h"

namespace dravnel::expert_skills {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

const std::string kFingerprint(64, 'a');

// A package directory holding `files` (path -> content) below dir, with a manifest for them.
ReadyManifest write_package(const TempDir& dir, const std::string& at,
                            const std::vector<std::pair<std::string, std::string>>& files,
                            const std::string& fingerprint = kFingerprint) {
  ReadyManifest manifest{fingerprint, {}};
  fs::create_directories(dir / at / "skills");
  for (const auto& [path, content] : files) {
    dir.write(at + "/" + path, content);
    manifest.files.push_back({path, sha256_hex(content)});
  }
  EXPECT_TRUE(write_ready_manifest(dir / at / ".ready.json", manifest));
  return manifest;
}

TEST(CachedFileReader, RefusesLinksSpecialFilesAndGrowth) {
  struct Case {
    const char* behaviour;
    std::function<void(const TempDir&)> arrange;
    std::string root;
    std::string path;
    std::string_view error;  // empty: reads "data"
  };
  const Case cases[] = {
      {"plain file", [](const TempDir& d) { d.write("root/a/f", "data"); }, "root", "a/f", ""},
      {"inner dot and double slash", [](const TempDir& d) { d.write("root/a/f", "data"); }, "root",
       "a/.//f", ""},
      {"root is a link to a directory",
       [](const TempDir& d) {
         d.write("real/f", "data");
         fs::create_directory_symlink(d / "real", d / "root");
       },
       "root", "f", kUnsafeCacheRoot},
      {"missing root", [](const TempDir&) {}, "root", "f", kUnsafeCacheRoot},
      {"parent component", [](const TempDir& d) { d.write("root/f", "data"); }, "root", "../f",
       kUnsafeCachePath},
      {"absolute path", [](const TempDir& d) { d.write("root/f", "data"); }, "root", "/etc/passwd",
       kUnsafeCachePath},
      {"linked directory on the way",
       [](const TempDir& d) {
         d.write("elsewhere/f", "data");
         fs::create_directories(d / "root");
         fs::create_directory_symlink(d / "elsewhere", d / "root/a");
       },
       "root", "a/f", kCacheLinksForbidden},
      {"linked file",
       [](const TempDir& d) {
         d.write("elsewhere", "data");
         fs::create_directories(d / "root");
         fs::create_symlink(d / "elsewhere", d / "root/f");
       },
       "root", "f", kCacheLinksForbidden},
      {"directory in place of the file", [](const TempDir& d) { fs::create_directories(d / "root/f"); },
       "root", "f", kInvalidCachedFile},
      {"FIFO in place of the file (no hang)",
       [](const TempDir& d) {
         fs::create_directories(d / "root");
         ::mkfifo((d / "root/f").c_str(), 0600);
       },
       "root", "f", kInvalidCachedFile},
      {"larger than the limit", [](const TempDir& d) { d.write("root/f", "data!"); }, "root", "f",
       kInvalidCachedFile},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.arrange(dir);
    auto read = read_cached_file(dir / c.root, c.path, 4);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.behaviour << ": " << read.error();
      EXPECT_EQ(*read, "data") << c.behaviour;
    } else {
      ASSERT_FALSE(read) << c.behaviour;
      EXPECT_EQ(read.error(), c.error) << c.behaviour;
    }
  }
}

TEST(ReadyManifestRecord, WritesCompactInDeclaredOrderAndReadsStrictly) {
  const ReadyManifest manifest{kFingerprint, {{"skills/a/SKILL.md", "00"}, {"skills/a/x", "11"}}};
  const std::string text = serialize_ready_manifest(manifest);
  EXPECT_EQ(text, "{\"fingerprint\":\"" + kFingerprint +
                      "\",\"files\":[{\"path\":\"skills/a/SKILL.md\",\"sha256\":\"00\"},"
                      "{\"path\":\"skills/a/x\",\"sha256\":\"11\"}]}");
  EXPECT_EQ(parse_ready_manifest(text), manifest);

  struct Case {
    const char* behaviour;
    std::string text;
    bool reads;
  };
  const Case cases[] = {
      {"positional form", "[\"f\",[[\"skills/a/b\",\"00\"]]]", true},
      {"unknown member skipped", "{\"fingerprint\":\"f\",\"files\":[],\"extra\":1}", true},
      {"repeated member", "{\"fingerprint\":\"f\",\"fingerprint\":\"g\",\"files\":[]}", false},
      {"missing files", "{\"fingerprint\":\"f\"}", false},
      {"record without sha256", "{\"fingerprint\":\"f\",\"files\":[{\"path\":\"p\"}]}", false},
      {"trailing data", "{\"fingerprint\":\"f\",\"files\":[]} x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ready_manifest(c.text).has_value(), c.reads) << c.behaviour;
  }
}

TEST(ManifestPaths, OnlySkillFilesBelowSkillsAreValid) {
  struct Case {
    const char* behaviour;
    std::vector<std::string> paths;
    std::string_view error;  // empty: valid
  };
  const Case cases[] = {
      {"two Skills", {"skills/b/x", "skills/a/SKILL.md", "skills/a/d/y"}, ""},
      {"outside skills", {"other/a/x"}, kInvalidManifestPath},
      {"bare skills", {"skills"}, kMissingSharedSkillName},
      {"Skill directory without file", {"skills/abc"}, kInvalidManifestEntry},
      {"reserved legacy name", {"skills/dravnel-experts/x"}, kInvalidManifestEntry},
      {"upper-case Skill name", {"skills/Abc/x"}, kInvalidManifestEntry},
      {"same path twice", {"skills/a/x", "skills/a/x"}, kInvalidManifestEntry},
      {"escaping path", {"skills/a/../../x"}, kUnsafeArchivePath},
  };
  for (const auto& c : cases) {
    std::vector<CachedFile> files;
    for (const auto& path : c.paths) files.push_back({path, "00"});
    auto names = validate_manifest_files(files);
    if (c.error.empty()) {
      ASSERT_TRUE(names) << c.behaviour;
      EXPECT_EQ(*names, (std::set<std::string>{"a", "b"})) << c.behaviour;
    } else {
      ASSERT_FALSE(names) << c.behaviour;
      EXPECT_EQ(names.error(), c.error) << c.behaviour;
    }
  }
}

TEST(ReadyManifestFile, AbsentDamagedOrValid) {
  TempDir dir;
  EXPECT_TRUE(std::holds_alternative<ManifestAbsent>(read_ready_manifest(dir.path(), "m.json")));
  dir.write("m.json", "{");
  EXPECT_TRUE(std::holds_alternative<ManifestDamaged>(read_ready_manifest(dir.path(), "m.json")));
  dir.write("m.json", "{\"fingerprint\":\"f\",\"files\":[{\"path\":\"skills/abc\",\"sha256\":\"0\"}]}");
  auto damaged = read_ready_manifest(dir.path(), "m.json");
  ASSERT_TRUE(std::holds_alternative<ManifestDamaged>(damaged));
  EXPECT_EQ(std::get<ManifestDamaged>(damaged).message, kInvalidManifestEntry);
  dir.write("m.json", "{\"fingerprint\":\"f\",\"files\":[]}");
  EXPECT_TRUE(std::holds_alternative<ReadyManifest>(read_ready_manifest(dir.path(), "m.json")));
}

TEST(PackageReadiness, OnlyExactlyTheListedFilesWithTheirDigests) {
  struct Case {
    const char* behaviour;
    std::function<void(const TempDir&)> disturb;
    std::string fingerprint = kFingerprint;
    bool ready;
  };
  const Case cases[] = {
      {"untouched", [](const TempDir&) {}, kFingerprint, true},
      {"other fingerprint", [](const TempDir&) {}, std::string(64, 'b'), false},
      {"one extra file", [](const TempDir& d) { d.write("p/skills/a/extra", "x"); }, kFingerprint,
       false},
      {"one byte changed", [](const TempDir& d) { d.write("p/skills/a/f", "dat4"); }, kFingerprint,
       false},
      {"listed file missing", [](const TempDir& d) { fs::remove(d / "p/skills/a/f"); }, kFingerprint,
       false},
      {"link below skills",
       [](const TempDir& d) { fs::create_symlink("/etc/passwd", d / "p/skills/a/link"); },
       kFingerprint, false},
      {"skills itself a link",
       [](const TempDir& d) {
         fs::rename(d / "p/skills", d / "real");
         fs::create_directory_symlink(d / "real", d / "p/skills");
       },
       kFingerprint, false},
      {"manifest missing", [](const TempDir& d) { fs::remove(d / "p/.ready.json"); }, kFingerprint,
       false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_package(dir, "p", {{"skills/a/SKILL.md", "md"}, {"skills/a/f", "data"}});
    c.disturb(dir);
    EXPECT_EQ(package_is_ready(dir / "p", c.fingerprint), c.ready) << c.behaviour;
  }
}

TEST(InstalledSkills, VerifiesNamedSkillsAndIgnoresOthers) {
  TempDir agent;
  const auto manifest = write_package(agent, ".", {{"skills/a/SKILL.md", "md"}});
  agent.write("skills/unmanaged/SKILL.md", "user's own");
  EXPECT_TRUE(verify_installed_skills(agent.path(), manifest.files));
  agent.write("skills/a/new", "x");
  EXPECT_FALSE(verify_installed_skills(agent.path(), manifest.files));
}

TEST(MergePackages, IdenticalSkillsMergeOnceDifferentOnesConflict) {
  TempDir dir;
  write_package(dir, "one", {{"skills/report-writer/SKILL.md", "md"}, {"skills/one/SKILL.md", "1"}});
  write_package(dir, "two", {{"skills/report-writer/SKILL.md", "md"}, {"skills/two/SKILL.md", "2"}});
  write_package(dir, "three", {{"skills/report-writer/SKILL.md", "changed"}});
  const std::string fingerprint(64, 'c');

  ASSERT_TRUE(fs::create_directory(dir / "merged"));
  auto merged = merge_packages({dir / "one", dir / "two"}, dir / "merged", fingerprint);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_TRUE(package_is_ready(dir / "merged", fingerprint));
  auto manifest = parse_ready_manifest(testing::read_file(dir / "merged/.ready.json"));
  ASSERT_TRUE(manifest);
  std::vector<std::string> paths;
  for (const auto& f : manifest->files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"skills/one/SKILL.md", "skills/report-writer/SKILL.md",
                                             "skills/two/SKILL.md"}));

  ASSERT_TRUE(fs::create_directory(dir / "conflict"));
  auto conflict = merge_packages({dir / "one", dir / "three"}, dir / "conflict", fingerprint);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(), "Conflicting shared Skill packages: report-writer");
}

TEST(MergePackages, ManifestPathsCannotLeadOutOfThePackage) {
  TempDir dir;
  dir.write("secret", "s");
  ReadyManifest hostile{kFingerprint, {{"skills/a/../../../secret", sha256_hex("s")}}};
  fs::create_directories(dir / "p/skills");
  ASSERT_TRUE(write_ready_manifest(dir / "p/.ready.json", hostile));
  ASSERT_TRUE(fs::create_directory(dir / "merged"));
  auto merged = merge_packages({dir / "p"}, dir / "merged", kFingerprint);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error(), kUnsafeArchivePath);
}

TEST(SharedDirectories, LinksAndFilesAreNoDirectories) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  dir.write("file", "");
  EXPECT_TRUE(require_shared_directory(dir / "real"));
  EXPECT_EQ(require_shared_directory(dir / "link").error(), kSharedDirectoryIsLink);
  EXPECT_EQ(require_shared_directory(dir / "file").error(), kSharedDirectoryIsLink);
  EXPECT_FALSE(require_shared_directory(dir / "missing").error().empty());
  EXPECT_TRUE(ensure_shared_directory(dir / "made/below"));
  EXPECT_EQ(ensure_shared_directory(dir / "link").error(), kSharedDirectoryIsLink);
}

}  // namespace
}  // namespace dravnel::expert_skills
