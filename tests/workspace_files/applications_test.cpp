/*
 * Covers opening an artifact with a desktop application, from path checks up to the registered
 * commands. The lower tests fix the order of the application list, the digest that names icon
 * files, the atomic write and the loader that joins the in-memory cache with icons on disk. The
 * command tests then run the same path through a fixture with an in-memory desktop, a recording
 * opener and a queue of background jobs. Names are answered first, and icons appear in a later
 * listing, after the queued job has run.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "commands/files/application_info.h"
#include "commands/files/file_commands.h"
#include "platform/memory/memory_desktop_applications.h"
#include "platform/memory/recording_opener.h"
#include "support/file_command_fixture.h"
#include "support/file_tree.h"
#include "utils/os_error.h"
#include "workspace_files/application_list.h"
#include "workspace_files/artifact_paths.h"
#include "workspace_files/icon_cache.h"

namespace dravnel::workspace_files {
namespace {

namespace fs = std::filesystem;
using commands::files::ApplicationInfo;
using commands::files::ArtifactApplicationCache;
using commands::files::load_application_info;
using platform::MemoryDesktopApplications;
using testing::TempDir;
using testing::make_dir;
using testing::make_link;

using testing::CommandFixture;
const std::string& kPng = testing::kFakePng;

TEST(ArtifactPath, MustNameAnExistingFileByAnAbsolutePath) {
  TempDir dir;
  const fs::path file = dir.write("report.docx", "x");
  make_link(file, dir / "alias.docx");
  struct Case {
    const char* name;
    std::string path;
    Result<fs::path> want;
  };
  // The relative and empty paths fail before the disk matters, while a missing absolute path gives
  // the system's own error text. Links and dots are resolved, so later steps work with one
  // canonical path for a file.
  const std::vector<Case> cases = {
      {"relative", "report.docx", fail(std::string(kArtifactNotAbsolute))},
      {"empty", "", fail(std::string(kArtifactNotAbsolute))},
      {"a folder", dir.path().string(), fail(std::string(kArtifactNotFile))},
      {"missing", (dir / "none.docx").string(), fail(os_error_text(ENOENT))},
      {"a link gives its target", (dir / "alias.docx").string(), fs::canonical(file)},
      {"dots are resolved", (dir / "." / "report.docx").string(), fs::canonical(file)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_artifact_path(c.path), c.want);
  }
}

TEST(ApplicationList, DefaultFirstThenNamesOnceEach) {
  TempDir dir;
  const auto entry = [&](std::string_view name) { return fs::canonical(dir.write(name, "[Desktop Entry]")); };
  const fs::path alpha = entry("alpha.desktop"), zeta = entry("zeta.desktop"), viewer = entry("viewer.desktop");
  const fs::path upper = entry("upper.desktop"), lower = entry("lower.desktop"), umlaut = entry("umlaut.desktop");
  const fs::path alias = make_link(alpha, dir / "alias.desktop");
  // Keyed by canonical path only. The alias is left out on purpose: at() would throw if the list
  // asked for information on a link before resolving it.
  const std::map<fs::path, std::string> names = {
      {alpha, "alpha"}, {zeta, "Zeta"}, {viewer, "Viewer"}, {upper, "Pad"}, {lower, "pad"}, {umlaut, "Ärger"}};
  const auto info_of = [&](const fs::path& path) {
    return CompatibleApplication{names.at(path), path.string(), std::nullopt, false};
  };
  struct Case {
    const char* name;
    platform::DesktopApplications::Handlers handlers;
    std::vector<std::pair<std::string, bool>> want;  // name, isDefault
  };
  // In the first case the handlers are Zeta and alpha with Viewer as default. Viewer is added in
  // front, and the other two are sorted without regard to case, giving Viewer, alpha, Zeta. Only
  // the default is pinned to the front. Pad and pad compare equal, so the sort has to be stable to
  // keep both input orders.
  const std::vector<Case> cases = {
      {"a default missing from the list is added first", {{zeta, alpha}, viewer},
       {{"Viewer", true}, {"alpha", false}, {"Zeta", false}}},
      {"a listed default moves first", {{alpha, viewer, zeta}, viewer},
       {{"Viewer", true}, {"alpha", false}, {"Zeta", false}}},
      {"no default: by name only", {{zeta, alpha, viewer}, std::nullopt},
       {{"alpha", false}, {"Viewer", false}, {"Zeta", false}}},
      {"two paths of one file are listed once", {{alias, alpha, zeta}, std::nullopt},
       {{"alpha", false}, {"Zeta", false}}},
      {"a default named through a link", {{zeta, alpha}, alias}, {{"alpha", true}, {"Zeta", false}}},
      {"names equal but for case keep their order", {{lower, upper}, std::nullopt}, {{"pad", false}, {"Pad", false}}},
      {"the other order kept too", {{upper, lower}, std::nullopt}, {{"Pad", false}, {"pad", false}}},
      {"non-ASCII lower-casing", {{zeta, umlaut, alpha}, std::nullopt},
       {{"alpha", false}, {"Zeta", false}, {"Ärger", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto listing = list_compatible_applications(c.handlers, info_of);
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& a : listing.applications) got.emplace_back(a.name, a.is_default);
    EXPECT_EQ(got, c.want);
    // The information function returns no icon for any application, so every listed one must also
    // be reported as lacking an icon.
    EXPECT_EQ(listing.without_icon.size(), listing.applications.size());
  }
}

TEST(IconKey, MatchesTheReferenceDigests) {
  struct Case {
    std::string data;
    std::uint64_t want;
  };
  // The lengths matter because SipHash reads eight bytes at a time and mixes the length into the
  // last block. One, five and seven bytes leave only a tail, eight fill a block exactly, and
  // twenty make two blocks and a tail of four. The NUL case shows that the length comes from the
  // string object and not from a terminator.
  const std::vector<Case> siphash = {
      {"a", 0x407448d2b89b1813},
      {"hello", 0xe2e77b41cb4e1f9e},
      {"aaaaaaaa", 0xc501b12e18428c92},
      {std::string(20, 'a'), 0x2dade7d8830c81f2},
      {std::string(7, '\0'), 0x897ea795b1b7b7ac},
  };
  for (const auto& c : siphash) EXPECT_EQ(siphash13(0, 0, c.data), c.want) << c.data;

  struct KeyCase {
    const char* name;
    std::string path;
    ModificationTime modified;
    std::uint64_t want;
  };
  const std::string gedit = "/usr/share/applications/org.gnome.gedit.desktop";
  // The first three keys are equal because repeated slashes and "." components do not count in the
  // digest. The time does: one second more gives another key. Seconds are signed, so a time before
  // 1970 is valid input. Changing any of these digests would orphan the icon files already on
  // disk.
  const std::vector<KeyCase> keys = {
      {"plain", gedit, {1'700'000'000, 123'456'789}, 0x18fd3aefedd8ed9f},
      {"doubled slashes", "//usr/share//applications/org.gnome.gedit.desktop", {1'700'000'000, 123'456'789}, 0x18fd3aefedd8ed9f},
      {"dot components", "/usr/./share/applications/./org.gnome.gedit.desktop/.", {1'700'000'000, 123'456'789}, 0x18fd3aefedd8ed9f},
      {"a second later", gedit, {1'700'000'001, 123'456'789}, 0x3cdafbb759f4ebec},
      {"before 1970", "/opt/Foo.desktop", {-5, 0}, 0x34e74f8f6b96e4d1},
      {"non-ASCII", "/home/u/.local/share/applications/文.desktop", {0, 999'999'999}, 0xee2e942415d15579},
  };
  for (const auto& c : keys) EXPECT_EQ(icon_key(c.path, c.modified), c.want) << c.name;
}

TEST(IconCache, FileNameFollowsTheModificationTime) {
  TempDir dir;
  const fs::path app = dir.write("app.desktop", "x");
  // A fixed time keeps the two names below independent of the clock and of the file system's time
  // resolution.
  testing::set_modified(app, std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  const auto first = icon_cache_file_name(dir / "icons", app);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->parent_path(), dir / "icons");
  EXPECT_EQ(first->extension(), ".png");
  // Sixteen characters is the width of a 64-bit key written in hexadecimal.
  EXPECT_EQ(first->stem().native().size(), 16u);
  EXPECT_EQ(icon_cache_file_name(dir / "icons", app), first);
  // A changed entry gets a new file name, so an icon drawn for its earlier state is not picked up
  // again. An entry that does not exist has no modification time and therefore no name.
  testing::set_modified(app, std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'001)));
  EXPECT_NE(icon_cache_file_name(dir / "icons", app), first);
  EXPECT_EQ(icon_cache_file_name(dir / "icons", dir / "none.desktop"), std::nullopt);
}

TEST(IconCache, AtomicWriteLeavesNoTemporaryFileBehind) {
  TempDir dir;
  ASSERT_TRUE(write_file_atomically(dir / "a.png", "one"));
  // The second write has to replace the existing file, not fail on it, and the folder must still
  // hold just that one name.
  ASSERT_TRUE(write_file_atomically(dir / "a.png", "two"));
  EXPECT_EQ(testing::read_file(dir / "a.png"), "two");
  EXPECT_EQ(testing::names_in(dir.path()), std::vector<std::string>{"a.png"});

  // A rename onto a folder that holds something fails; the temporary file is removed.
  dir.write("taken.png/inside", "x");
  auto failed = write_file_atomically(dir / "taken.png", "three");
  ASSERT_FALSE(failed);
  EXPECT_EQ(testing::names_in(dir.path()), (std::vector<std::string>{"a.png", "taken.png"}));
}

// A loader setup with one known entry and counters on its desktop. The member order matters: app
// is initialised by writing into dir, so dir has to be declared first. The icons folder is only
// named here, not created.
struct LoaderFixture {
  TempDir dir;
  ArtifactApplicationCache cache;
  MemoryDesktopApplications desktop;
  fs::path app = fs::canonical(dir.write("apps/viewer.desktop", "[Desktop Entry]"));
  LoaderFixture() {
    cache.icon_dir = std::make_shared<const fs::path>(dir / "icons");
    desktop.set_entry(app, {"viewer.desktop", "Viewer", kPng});
  }
};

TEST(ApplicationInfoLoader, AsksForTheNameOnceAndDrawsIconsOnlyWhenWanted) {
  LoaderFixture f;
  // Both calls ask for no icon. The second is answered from the cache, which is why the desktop is
  // asked for the name once and for the icon not at all.
  const auto first = load_application_info(f.cache, f.app, false, f.desktop);
  const auto second = load_application_info(f.cache, f.app, false, f.desktop);
  EXPECT_EQ(first.name, "Viewer");
  EXPECT_EQ(first.path, f.app.string());
  EXPECT_EQ(first.icon_path, std::nullopt);
  EXPECT_EQ(second.name, "Viewer");
  EXPECT_EQ(f.desktop.name_calls(), 1);
  EXPECT_EQ(f.desktop.icon_calls(), 0);

  // The entry is already cached without an icon. Asking for one now must fill it in without a
  // second name lookup, and the following call must reuse the result, which leaves both counters
  // at 1.
  const auto with_icon = load_application_info(f.cache, f.app, true, f.desktop);
  ASSERT_TRUE(with_icon.icon_path);
  EXPECT_EQ(fs::path(*with_icon.icon_path), icon_cache_file_name(f.dir / "icons", f.app));
  EXPECT_EQ(testing::read_file(*with_icon.icon_path), kPng);
  EXPECT_EQ(load_application_info(f.cache, f.app, true, f.desktop).icon_path, with_icon.icon_path);
  EXPECT_EQ(f.desktop.icon_calls(), 1);
  EXPECT_EQ(f.desktop.name_calls(), 1);
}

TEST(ApplicationInfoLoader, ReusesAnIconFileFromAnEarlierRun) {
  LoaderFixture f;
  // The file name is computed just as the loader computes it, so the file written next looks like
  // one left by a previous process. The in-memory cache is still empty at this point.
  const auto icon = *icon_cache_file_name(f.dir / "icons", f.app);
  f.dir.write(icon.lexically_relative(f.dir.path()).string(), "earlier");
  // Even a listing that wants no icon shows the one on disk.
  EXPECT_EQ(load_application_info(f.cache, f.app, false, f.desktop).icon_path, icon.string());
  EXPECT_EQ(load_application_info(f.cache, f.app, true, f.desktop).icon_path, icon.string());
  EXPECT_EQ(f.desktop.icon_calls(), 0);
  // The content differs from what the desktop would draw, so finding it unchanged shows that the
  // file was reused and not overwritten.
  EXPECT_EQ(testing::read_file(icon), "earlier");
}

TEST(ApplicationInfoLoader, WorksWithoutAnIconFolder) {
  LoaderFixture f;
  f.dir.write("blocked", "a file where the folder should be");
  // A path below a regular file cannot be created, even by root, so the icon cannot be stored.
  // That costs only the icon: the name must still come back.
  f.cache.icon_dir = std::make_shared<const fs::path>(f.dir / "blocked" / "icons");
  const auto info = load_application_info(f.cache, f.app, true, f.desktop);
  EXPECT_EQ(info.name, "Viewer");
  EXPECT_EQ(info.icon_path, std::nullopt);
}

TEST(ApplicationInfoLoader, KeepsAnEntryThatHasAnIcon) {
  LoaderFixture f;
  // The cache is filled by hand with a name and an icon path that the desktop would not give.
  // Getting both back with no desktop calls shows that a complete entry is taken as it stands.
  f.cache.applications->by_path[f.app.string()] = ApplicationInfo{"First", f.app.string(), "/icons/first.png"};
  const auto info = load_application_info(f.cache, f.app, true, f.desktop);
  EXPECT_EQ(info.name, "First");
  EXPECT_EQ(info.icon_path, "/icons/first.png");
  EXPECT_EQ(f.desktop.name_calls(), 0);
  EXPECT_EQ(f.desktop.icon_calls(), 0);
}

TEST(ApplicationInfoLoader, FallsBackToTheStemThenToApplication) {
  LoaderFixture f;
  const fs::path foo = fs::canonical(f.dir.write("apps/Foo.desktop", "x"));
  // The byte 0xff is not valid UTF-8. Such a stem cannot serve as a name, so the fixed fallback is
  // used, and in the returned path the byte becomes U+FFFD. Neither file is registered with the
  // desktop, so no name comes from there.
  const fs::path bad = fs::canonical(f.dir.write("apps/\xff.desktop", "x"));
  EXPECT_EQ(load_application_info(f.cache, foo, false, f.desktop).name, "Foo");
  EXPECT_EQ(load_application_info(f.cache, bad, false, f.desktop).name, commands::files::kFallbackApplicationName);
  EXPECT_EQ(load_application_info(f.cache, bad, false, f.desktop).path, (fs::canonical(f.dir.path()) / "apps/\uFFFD.desktop").string());
}

// The first listing answers at once without icons and starts one background job; once it has
// run, the same listing carries the icons.
TEST(CompatibleApplicationsCommand, AnswersNamesFirstAndIconsOnceDrawn) {
  CommandFixture f;
  auto first = f.run("artifact_compatible_applications", {{"path", f.report.string()}});
  ASSERT_TRUE(first) << first.error();
  const std::string viewer = f.viewer.string(), editor = f.editor.string();
  // Comparing the whole text also fixes the key order, the explicit null for a missing icon and
  // the default's place at the front.
  EXPECT_EQ(dump_compact(*first),
            R"([{"name":"Viewer","path":")" + viewer + R"(","iconPath":null,"isDefault":true},)"
            R"({"name":"Editor","path":")" + editor + R"(","iconPath":null,"isDefault":false}])");
  EXPECT_EQ(f.desktop->asked_files(), std::vector<fs::path>{f.report});
  // The fixture queues the job instead of running it, so the first answer cannot depend on thread
  // timing.
  ASSERT_EQ(f.background.size(), 1u);
  EXPECT_EQ(f.desktop->icon_calls(), 0);

  // Runs the queued job on this thread. When it returns, the icons are in place for the next
  // listing.
  f.background.front()();
  auto second = f.run("artifact_compatible_applications", {{"path", f.report.string()}});
  ASSERT_TRUE(second) << second.error();
  for (const auto& application : *second) {
    ASSERT_TRUE(application["iconPath"].is_string()) << dump_compact(application);
    EXPECT_EQ(testing::read_file(application["iconPath"].get<std::string>()), kPng);
  }
  EXPECT_EQ(f.background.size(), 1u);  // nothing left to draw
  // One name lookup for each of the two applications, shared by both listings and the background
  // job.
  EXPECT_EQ(f.desktop->name_calls(), 2);
}

TEST(OpenWithApplicationCommand, OpensOnlyWithInstalledDesktopEntries) {
  // Paths come from functions because they exist only once the case has its own fixture. Some of
  // them also create a link or a file when called.
  struct Case {
    const char* name;
    std::function<std::string(CommandFixture&)> application;
    std::function<std::string(CommandFixture&)> artifact;
    std::string want_error;  // empty: opened
    std::string want_id;
  };
  const auto report = [](CommandFixture& f) { return f.report.string(); };
  // An existing file, or even a well-formed entry, is not enough: it has to be an installed
  // desktop entry. The command line is taken as one path, not split into words, so it fails with
  // ENOENT. The extension is matched without regard to case, and the id keeps its spelling.
  const std::vector<Case> cases = {
      {"an installed entry", [](CommandFixture& f) { return f.viewer.string(); }, report, "", "viewer.desktop"},
      {"upper-case extension", [](CommandFixture& f) { return f.editor.string(); }, report, "", "editor.DESKTOP"},
      {"through a link to an installed entry",
       [](CommandFixture& f) { return make_link(f.viewer, f.dir / "link.desktop").string(); }, report, "",
       "viewer.desktop"},
      {"relative", [](CommandFixture&) { return std::string("apps/viewer.desktop"); }, report,
       std::string(kApplicationNotAbsolute), ""},
      {"a program", [](CommandFixture&) { return std::string("/bin/sh"); }, report, std::string(kNotAppBundle), ""},
      {"a command line", [](CommandFixture&) { return std::string("/bin/sh -c 'touch x'"); }, report,
       os_error_text(ENOENT), ""},
      {"a folder", [](CommandFixture& f) { return (f.dir / "apps").string(); }, report, std::string(kNotAppBundle), ""},
      {"a plain file", [](CommandFixture& f) { return f.report.string(); }, report, std::string(kNotAppBundle), ""},
      {"an entry that is not installed",
       [](CommandFixture& f) { return f.dir.write("work/evil.desktop", "[Desktop Entry]").string(); }, report,
       std::string(kNotAppBundle), ""},
      {"a relative artifact", [](CommandFixture& f) { return f.viewer.string(); },
       [](CommandFixture&) { return std::string("work/report.txt"); }, std::string(kArtifactNotAbsolute), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFixture f;
    const std::string application = c.application(f);
    auto opened = f.run("open_artifact_with_application",
                        {{"path", c.artifact(f)}, {"applicationPath", application}});
    if (c.want_error.empty()) {
      ASSERT_TRUE(opened) << opened.error();
      // The recorded id belongs to the installed entry even when the caller named a link, so
      // link.desktop must not show up here.
      EXPECT_EQ(f.opener->calls(), std::vector<std::string>{"path:" + f.report.string() + " with " + c.want_id});
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), c.want_error);
      // A refusal has to come before the opener is reached; an error returned after a launch would
      // be too late.
      EXPECT_TRUE(f.opener->calls().empty());
    }
  }
}

TEST(OpenWithSystemDialogCommand, HandsTheResolvedFileToTheChooser) {
  CommandFixture f;
  const fs::path alias = make_link(f.report, f.dir / "alias.txt");
  ASSERT_TRUE(f.run("open_artifact_with_system_dialog", {{"path", alias.string()}}));
  // The recorded path is the report and not the alias, so the chooser works on the file that was
  // checked.
  EXPECT_EQ(f.opener->calls(), std::vector<std::string>{"choose:" + f.report.string()});
  auto folder = f.run("open_artifact_with_system_dialog", {{"path", f.dir.path().string()}});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), kArtifactNotFile);
}

}  // namespace
}  // namespace dravnel::workspace_files
