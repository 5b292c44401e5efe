/*
 * Tests the capability tables that decide which window may run which extension command and which
 * paths those commands may touch. Command decisions depend on the key, the window label and
 * whether the page is local, while path decisions also need the variables that stand for home,
 * application data and cache. The path tests share a directory tree with links that lead out of
 * it, so a path is judged by where it resolves and not by how it is spelled. Tables of cases run
 * through one helper that also compares the refusal text.
 */
#include "config/capabilities.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "decision.h"
#include "support/temp_dir.h"

namespace dravnel::config {
namespace {

namespace fs = std::filesystem;

// The first pattern matches an attachments folder under any base directory. The second depends on
// the cache variable, so it needs PathVariables to mean anything.
const std::vector<std::string> kAssetScope = {"**/.dravnel/attachments/**",
                                              "$APPCACHE/artifact-application-icons/**"};

// Only the asset scope is supplied and the other two arguments stay empty, so the command rules
// tested below do not depend on a caller's lists.
CapabilityTables tables() { return CapabilityTables::create({}, kAssetScope, {}); }

TEST(CapabilityTables, DecidesCommandWindowAndOrigin) {
  // Keys are compared exactly: a capital FS or a trailing space is enough for refusal. Some
  // commands are tied to the main window, while window commands also work from others. A remote
  // page is refused plugin:window|show, yet vestomar_start passes from a remote page because a key
  // without the plugin prefix is not decided here.
  struct Case {
    const char* behaviour;
    std::string key;
    std::string window;
    bool local;
    bool allowed;
  } cases[] = {
      {"listed fs command", "plugin:fs|read_file", "main", true, true},
      {"fs directory listing is not listed", "plugin:fs|read_dir", "main", true, false},
      {"fs writing is not listed", "plugin:fs|write_file", "main", true, false},
      {"login item from main", "plugin:autostart|enable", "main", true, true},
      {"login item from another window", "plugin:autostart|enable", "other", true, false},
      {"shortcut from another window", "plugin:global-shortcut|register", "other", true, false},
      {"clipboard picture from main", "plugin:clipboard|read_image", "main", true, true},
      {"clipboard picture from another window", "plugin:clipboard|read_image", "other", true, false},
      {"window command from any window", "plugin:window|show", "other", true, true},
      {"key with two entries", "plugin:window|is_fullscreen", "other", true, true},
      {"hot-swap command", "plugin:hotswap|hotswap_check", "main", true, true},
      {"unknown extension", "plugin:foo|bar", "main", true, false},
      {"key is matched exactly", "plugin:FS|read_file", "main", true, false},
      {"no trailing text", "plugin:fs|read_file ", "main", true, false},
      {"remote page", "plugin:window|show", "main", false, false},
      {"application command is the dispatcher's", "vestomar_start", "other", false, true},
  };
  auto t = tables();
  for (const auto& c : cases) {
    Status status = t.is_allowed(c.key, c.window, c.local);
    EXPECT_EQ(status.has_value(), c.allowed) << c.behaviour;
    // The error is read only when the refusal was expected and did happen, since a successful
    // status has no error to read. A wrong outcome is already reported by the line above.
    if (!c.allowed && !status) {
      EXPECT_EQ(status.error(),
                std::string(kAclRefusalPrefix) + c.key + std::string(kAclRefusalSuffix))
          << c.behaviour;
    }
  }
}

TEST(CapabilityTables, ScopesBelongToTheirCommands) {
  auto t = tables();
  EXPECT_NE(t.scope_of("plugin:fs|read_file").command, nullptr);
  // No command scope means that there is no path rule to satisfy, which is why check_fs_path
  // refuses plugin:fs|unwatch further down.
  EXPECT_EQ(t.scope_of("plugin:fs|unwatch").command, nullptr);
  EXPECT_EQ(t.scope_of("plugin:opener|reveal_item_in_dir").command, nullptr);
  // The opener's URL rules hold for each of its commands.
  EXPECT_NE(t.scope_of("plugin:opener|reveal_item_in_dir").extension, nullptr);
  EXPECT_EQ(t.scope_of("plugin:fs|read_file").extension, nullptr);
}

// A home directory, application data and cache outside it, and links that lead out.
class PathScopes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary directory may itself be reached through a link. Resolving it first lets
    // expected paths be compared with the resolved ones that the checks return.
    root_ = fs::canonical(dir_.path());
    dir_.write("home/notes/a.txt", "a");
    dir_.write("home/.dravnel/attachments/s1/pic.png", "p");
    dir_.write("home/.dravnel/other.png", "o");
    dir_.write("work/.dravnel/attachments/s2/doc.pdf", "d");
    dir_.write("data/cn.dravnel/state.json", "{}");
    dir_.write("cache/cn.dravnel/artifact-application-icons/app.png", "i");
    dir_.write("cache/cn.dravnel/secret.txt", "s");
    dir_.write("outside/secret.txt", "s");
    // The three links sit in allowed places but point to the outside folder: a file link, a
    // directory link, and a link whose name fits the attachment pattern.
    fs::create_symlink(root_ / "outside/secret.txt", root_ / "home/link-out");
    fs::create_symlink(root_ / "outside", root_ / "home/dir-link");
    fs::create_symlink(root_ / "outside/secret.txt",
                       root_ / "home/.dravnel/attachments/s1/leak.png");
    // Data and cache lie beside home and not inside it, so a path allowed there cannot have passed
    // through the home rule.
    vars_ = PathVariables{root_ / "home", root_ / "data/cn.dravnel", root_ / "cache/cn.dravnel"};
  }

  std::string at(std::string_view relative) const { return (root_ / relative).string(); }

  ::dravnel::testing::TempDir dir_;
  // The resolved form of dir_, set in SetUp before any path is built from it.
  fs::path root_;
  PathVariables vars_;
};

TEST_F(PathScopes, OpenPathStaysInHomeOrApplicationData) {
  // A file that does not exist yet is still accepted, so resolving must cope with missing parts.
  // The sibling row starts in home/notes, climbs two levels to the root and enters outside, so it
  // is refused although its text begins with home. The NUL is appended as a one-character string,
  // because in a plain literal the text would end there.
  struct Case {
    const char* behaviour;
    std::string path;
    bool allowed;
  } cases[] = {
      {"file under home", at("home/notes/a.txt"), true},
      {"file not yet written under home", at("home/notes/new/b.txt"), true},
      {"hidden directory under home", at("home/.dravnel/other.png"), true},
      {"application data outside home", at("data/cn.dravnel/state.json"), true},
      {"surrounding white space is trimmed", "  " + at("home/notes/a.txt") + "\n", true},
      {"file outside both", at("outside/secret.txt"), false},
      {"system file", "/etc/passwd", false},
      {"dot-dot out of home", at("home") + "/../../etc/passwd", false},
      {"dot-dot into a sibling", at("home") + "/notes/../../outside/secret.txt", false},
      {"link under home to a file outside", at("home/link-out"), false},
      {"path through a directory link", at("home/dir-link/secret.txt"), false},
      {"relative path", "notes/a.txt", false},
      {"empty path", "", false},
      {"NUL byte", at("home/notes/a.txt") + std::string(1, '\0') + "x", false},
  };
  auto t = tables();
  for (const auto& c : cases) {
    // The path is passed on as given, because a refusal must quote the caller's own text and not
    // the trimmed or resolved form.
    testing::expect_decision(t.check_open_path(c.path, vars_), c.allowed, kOpenPathRefusalPrefix,
                             c.path, c.behaviour);
  }
}

TEST_F(PathScopes, OpenPathAnswersTheResolvedPath) {
  auto result = tables().check_open_path(at("home/notes/../notes/a.txt"), vars_);
  ASSERT_TRUE(result);
  // The caller gets root_/home/notes/a.txt with the dot-dot removed, so it can open the path that
  // was checked and not the one it was sent.
  EXPECT_EQ(*result, root_ / "home/notes/a.txt");
}

TEST_F(PathScopes, HomeWithoutValueAdmitsNothing) {
  // With the variables unset there is no base directory to compare with, so a file that the other
  // tests accept is refused. An empty home must not match as a prefix of everything.
  PathVariables none;
  EXPECT_FALSE(tables().check_open_path(at("home/notes/a.txt"), none));
}

TEST_F(PathScopes, AssetProtocolServesAttachmentsAndApplicationIcons) {
  // The icon row with dot-dot starts in the permitted folder but resolves to secret.txt one level
  // above it, so it is refused. The leak.png link fits the attachment pattern by name, yet its
  // target lies outside and decides the answer.
  struct Case {
    const char* behaviour;
    std::string path;
    bool allowed;
  } cases[] = {
      {"attachment under the hidden data root", at("home/.dravnel/attachments/s1/pic.png"), true},
      {"attachment directory under any base", at("work/.dravnel/attachments/s2/doc.pdf"), true},
      {"cached application icon", at("cache/cn.dravnel/artifact-application-icons/app.png"), true},
      {"other file of the data root", at("home/.dravnel/other.png"), false},
      {"other file of the cache", at("cache/cn.dravnel/secret.txt"), false},
      {"dot-dot out of the icon folder",
       at("cache/cn.dravnel/artifact-application-icons") + "/../secret.txt", false},
      {"link inside attachments to a file outside", at("home/.dravnel/attachments/s1/leak.png"),
       false},
      {"any other file", at("outside/secret.txt"), false},
  };
  auto t = tables();
  for (const auto& c : cases) {
    testing::expect_decision(t.check_asset_path(c.path, vars_), c.allowed, kForbiddenPathPrefix,
                             c.path, c.behaviour);
  }
}

TEST_F(PathScopes, FileCommandsReadAnyAbsolutePathOnlyWhenScoped) {
  // For a scoped command the location is not limited, so even /etc/passwd may be read by stat, but
  // the path has to be absolute. The last two rows fail because of the command, although their
  // paths are absolute and under home.
  struct Case {
    const char* behaviour;
    std::string key;
    std::string path;
    bool allowed;
  } cases[] = {
      {"read anywhere", "plugin:fs|read_file", at("outside/secret.txt"), true},
      {"stat anywhere", "plugin:fs|stat", "/etc/passwd", true},
      {"watch a directory", "plugin:fs|watch", at("home"), true},
      {"relative path", "plugin:fs|read_text_file", "a.txt", false},
      {"command without a path scope", "plugin:fs|unwatch", at("home"), false},
      {"unlisted command", "plugin:fs|write_file", at("home/notes/a.txt"), false},
  };
  auto t = tables();
  for (const auto& c : cases) {
    // A refusal caused by the command carries the same forbidden-path text as one caused by the
    // path, not the access-list text that is_allowed gives.
    testing::expect_decision(t.check_fs_path(c.key, c.path, vars_), c.allowed, kForbiddenPathPrefix,
                             c.path, c.behaviour);
  }
}

}  // namespace
}  // namespace dravnel::config
