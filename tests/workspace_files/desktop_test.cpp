// The GIO desktop: installed applications from temporary XDG folders, a default from
// mimeapps.list, fake applications that record the files they were asked to open, icons drawn
// through the GTK icon theme. GIO reads the XDG folders once per process, so the sandbox is set up
// before the first test runs.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/files/application_info.h"
#include "commands/files/file_commands.h"
#include "platform/linux/gio_desktop_applications.h"
#include "platform/linux/gio_opener.h"
#include "support/file_tree.h"
#include "support/wait.h"
#include "workspace_files/artifact_paths.h"

namespace dravnel::workspace_files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::linux_desktop::GioDesktopApplications;
using platform::linux_desktop::GioOpener;
using platform::linux_desktop::kDefaultOpenRefused;

// Creates missing parent folders first. The stream is a temporary and closes at the end of its
// statement, so the content is on disk and a script can be executed at once; Linux refuses to run
// a file that is still open for writing. The mode is set afterwards and exactly, whatever the
// umask.
void write(const fs::path& path, const std::string& content, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  fs::permissions(path, mode);
}

// Makes a 48 by 48 single-colour image with eight bits per channel. The colour is read as red,
// green, blue, alpha, so 0x3366ccff is an opaque blue. In the save call the first nullptr ignores
// errors and the second ends the option list.
void write_png(const fs::path& path, guint32 rgba) {
  fs::create_directories(path.parent_path());
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
  gdk_pixbuf_fill(image, rgba);
  gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(image);
}

// A private desktop installation under one temporary root: system and user application folders, an
// icon theme, type defaults and files to open. The constructor also points this process's
// environment at it, so the applications of the host do not appear in results. The whole process
// shares one instance.
struct Sandbox {
  fs::path root;
  fs::path system_apps, user_apps, work, report, viewer, editor, pad, evil;

  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "dravnel-desktop-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer. The root is made
    // canonical because the commands answer with canonical paths, and the tests compare them as
    // text.
    root = fs::canonical(::mkdtemp(pattern.data()));
    system_apps = root / "data-sys/applications";
    user_apps = root / "data-home/applications";
    work = root / "work";
    fs::create_directories(root / "data-sys");
    // Replacing the data folders also hides the system's MIME database. The link brings it back,
    // so that a .txt file is still recognised as text/plain.
    fs::create_symlink("/usr/share/mime", root / "data-sys/mime");
    write(root / "data-sys/icons/hicolor/index.theme", testing::read_file("/usr/share/icons/hicolor/index.theme"));
    // The two icons take different routes: the editor names its icon and needs the theme lookup
    // through index.theme, while the viewer gives an absolute file path.
    write_png(root / "data-sys/icons/hicolor/48x48/apps/dravnel-fake-editor.png", 0x3366ccff);
    write_png(root / "icons/viewer.png", 0xcc3333ff);

    viewer = entry(system_apps / "dravnel-fake-viewer.desktop", "Fake Viewer", "viewer",
                   "Icon=" + (root / "icons/viewer.png").string(), "text/plain;inode/directory;");
    editor = entry(system_apps / "dravnel-fake-editor.desktop", "Fake Editor", "editor",
                   "Icon=dravnel-fake-editor", "text/plain;");
    // Installed in the user's folder and without an icon line, so listings must merge both folders
    // and cope with an entry that has nothing to draw.
    pad = entry(user_apps / "dravnel-alpha-pad.desktop", "alpha Pad", "pad", "", "text/plain;");
    // What update-desktop-database writes: GIO finds the types of entries through this cache.
    write(system_apps / "mimeinfo.cache",
          "[MIME Cache]\ntext/plain=dravnel-fake-viewer.desktop;dravnel-fake-editor.desktop;\n"
          "inode/directory=dravnel-fake-viewer.desktop;\n");
    write(user_apps / "mimeinfo.cache", "[MIME Cache]\ntext/plain=dravnel-alpha-pad.desktop;\n");
    write(root / "config/mimeapps.list",
          "[Default Applications]\ntext/plain=dravnel-fake-viewer.desktop;\n"
          "inode/directory=dravnel-fake-viewer.desktop;\n");

    report = root / "work/report.txt";
    write(report, "quarterly figures\n");
    // Lies outside both application folders. Running it would create evil-ran in the root, so the
    // absence of that file shows that it was not launched.
    evil = root / "work/evil.desktop";
    write(evil, "[Desktop Entry]\nType=Application\nName=Evil\nExec=touch " + (root / "evil-ran").string() +
                    "\nMimeType=text/plain;\n");

    // The last argument of 1 overwrites values inherited from the caller. The folder named in
    // XDG_CONFIG_DIRS is never created, so the only defaults are those written above.
    setenv("XDG_DATA_HOME", (root / "data-home").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "data-sys").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "config-sys").c_str(), 1);
    // No socket exists at this address, so neither a portal nor a file manager can answer. The
    // next two settings keep GIO on local files and hold GSettings in memory, away from the user's
    // own.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    setenv("GIO_USE_VFS", "local", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // GIO also reads default lists named after the current desktop, so an inherited value could
    // change which files it consults.
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  ~Sandbox() {
    // With an error code the removal does not throw, which a destructor must not do.
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // A desktop entry whose program appends each file it is given to "<root>/opened-<tag>.txt".
  fs::path entry(const fs::path& path, const std::string& name, const std::string& tag,
                 const std::string& icon_line, const std::string& types) {
    const fs::path program = root / "bin" / ("record-" + tag);
    write(program, "#!/bin/sh\nfor f in \"$@\"; do printf '%s\\n' \"$f\" >> '" +
                       (root / ("opened-" + tag + ".txt")).string() + "'; done\n",
          fs::perms(0755));
    // %F is replaced by local paths as separate arguments, so the recording script receives plain
    // paths and not URIs.
    write(path, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + program.string() +
                    " %F\n" + (icon_line.empty() ? "" : icon_line + "\n") + "MimeType=" + types + "\n");
    return path;
  }

  // The files an application recorded, waiting up to 10 s for `count` of them.
  std::vector<std::string> opened_by(const std::string& tag, std::size_t count) const {
    // Records are appended and last as long as the sandbox. A new test that opens something with
    // the viewer or the editor would therefore change the lists that other tests expect.
    const fs::path record = root / ("opened-" + tag + ".txt");
    std::vector<std::string> lines;
    testing::eventually(
        [&] {
          // Each poll reads the file from the start, so lines from the previous attempt have to go
          // first.
          lines.clear();
          std::ifstream in(record);
          for (std::string line; std::getline(in, line);) lines.push_back(line);
          return lines.size() >= count;
        },
        10s, 20ms);
    // After a timeout the lines found so far are returned, and the caller's comparison then shows
    // what is missing.
    return lines;
  }
};

Sandbox& sandbox() {
  static Sandbox instance;
  return instance;
}
// Before main: no GIO call may come first.
const bool kSandboxReady = (sandbox(), true);

// Children of this process that were never reaped (or still run).
std::vector<std::string> own_children() {
  std::vector<std::string> out;
  const std::string self = std::to_string(::getpid());
  for (const auto& proc : fs::directory_iterator("/proc")) {
    std::ifstream in(proc.path() / "stat");
    std::string stat;
    // Not every entry in /proc is a process, and a process may end between the listing and this
    // read.
    if (!std::getline(in, stat)) continue;
    // The program name stands in parentheses and may itself contain spaces or a closing one, so
    // the last one marks its end. From "12 (a) b) S 7" the text after it is "S 7": the state S and
    // the parent 7.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    // An exited child that nobody waited for appears here with state Z, for example "412 Z".
    if (ppid == self) out.push_back(proc.path().filename().string() + " " + state);
  }
  return out;
}

// The file commands wired to the real GIO classes, with background work queued for the test to
// run. The queueing function captures this, so an object must stay where it was built.
struct Commands {
  std::shared_ptr<commands::files::ArtifactApplicationCache> cache =
      std::make_shared<commands::files::ArtifactApplicationCache>();
  std::vector<std::function<void()>> background;
  commands::CommandRegistry registry;
  Commands() {
    // The memory cache is new for each object, but this folder is shared through the sandbox. An
    // icon drawn by one test would show up in the first listing of a later one.
    cache->icon_dir = std::make_shared<const fs::path>(sandbox().root / "cache/icons");
    EXPECT_TRUE(commands::files::register_file_commands(
        registry, {.application_cache = cache,
                   .vestomar = *vestomar::VestomarState::create(sandbox().root),
                   .opener = std::make_shared<GioOpener>(),
                   .applications = std::make_shared<GioDesktopApplications>(),
                   .start_background = [this](std::function<void()> work) { background.push_back(std::move(work)); }}));
  }
  commands::CommandResult run(std::string_view name, Json args) {
    // The lookup result is dereferenced directly, so the name must be one that was registered.
    return registry.find(name)->handler({std::string(name), std::move(args), "main"});
  }
};

TEST(DesktopApplications, ListsInstalledEntriesWithTheDefaultFirst) {
  Commands c;
  const auto& s = sandbox();
  auto first = c.run("artifact_compatible_applications", {{"path", s.report.string()}});
  ASSERT_TRUE(first) << first.error();
  std::vector<std::tuple<std::string, std::string, bool>> got;
  for (const auto& a : *first) {
    got.emplace_back(a["name"].get<std::string>(), a["path"].get<std::string>(), a["isDefault"].get<bool>());
    EXPECT_TRUE(a["iconPath"].is_null());
  }
  // The default leads, and the rest follow by name without regard to case. In plain byte order
  // "Fake Editor" would come before "alpha Pad".
  const std::vector<std::tuple<std::string, std::string, bool>> want = {
      {"Fake Viewer", s.viewer.string(), true},
      {"alpha Pad", s.pad.string(), false},
      {"Fake Editor", s.editor.string(), false},
  };
  EXPECT_EQ(got, want);

  ASSERT_EQ(c.background.size(), 1u);
  // Draws the icons on this thread, so the second listing needs no waiting.
  c.background.front()();
  auto second = c.run("artifact_compatible_applications", {{"path", s.report.string()}});
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(second->size(), 3u);
  for (const auto& a : *second) {
    SCOPED_TRACE(a["name"].get<std::string>());
    if (a["path"] == s.pad.string()) {
      EXPECT_TRUE(a["iconPath"].is_null());  // its entry names no icon
      continue;
    }
    ASSERT_TRUE(a["iconPath"].is_string());
    const fs::path icon = a["iconPath"].get<std::string>();
    EXPECT_EQ(icon.parent_path(), s.root / "cache/icons");
    // Loading the file shows that it holds a readable image of the promised width, which the path
    // alone would not.
    GdkPixbuf* image = gdk_pixbuf_new_from_file(icon.c_str(), nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(image), commands::files::kApplicationIconSize);
    g_object_unref(image);
  }
}

TEST(DesktopApplications, OpensTheArtifactWithTheChosenApplicationAndReapsIt) {
  Commands c;
  const auto& s = sandbox();
  auto opened = c.run("open_artifact_with_application",
                      {{"path", s.report.string()}, {"applicationPath", s.editor.string()}});
  ASSERT_TRUE(opened) << opened.error();
  // Waiting for the record shows that the program really ran and received the artifact's path. A
  // child left unreaped would then be listed by the next check.
  EXPECT_EQ(s.opened_by("editor", 1), std::vector<std::string>{s.report.string()});
  EXPECT_EQ(own_children(), std::vector<std::string>{});
}

TEST(DesktopApplications, RefusesDesktopEntriesThatAreNotInstalled) {
  Commands c;
  const auto& s = sandbox();
  // The copy has the same file name and content as an installed entry and differs only in its
  // folder. Refusing it shows that the id or the text of an entry is not enough.
  const fs::path copy = s.work / "dravnel-fake-viewer.desktop";
  fs::copy_file(s.viewer, copy, fs::copy_options::overwrite_existing);
  for (const fs::path& application : {s.evil, copy, s.report}) {
    SCOPED_TRACE(application.string());
    auto opened = c.run("open_artifact_with_application",
                        {{"path", s.report.string()}, {"applicationPath", application.string()}});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), kNotAppBundle);
  }
  EXPECT_FALSE(fs::exists(s.root / "evil-ran"));
}

TEST(DesktopOpener, NeverHandsProgramsOrEntriesToADefaultApplication) {
  const auto& s = sandbox();
  struct Case {
    const char* name;
    fs::path path;
  };
  // Running the script would leave script-ran in the root, just as the entry would leave evil-ran.
  // Both absences are checked at the end.
  const fs::path script = s.work / "run.sh";
  write(script, "#!/bin/sh\ntouch " + (s.root / "script-ran").string() + "\n", fs::perms(0755));
  const fs::path upper = s.work / "EVIL.DESKTOP";
  fs::copy_file(s.evil, upper, fs::copy_options::overwrite_existing);
  const fs::path alias = s.work / "notes.txt";
  // Symlink creation fails if the name is taken, unlike the overwriting copies around it.
  // symlink_status looks at the link itself and not at its target.
  if (!fs::exists(fs::symlink_status(alias))) fs::create_symlink(s.evil, alias);
  const fs::path program = s.work / "tool";
  fs::copy_file("/bin/true", program, fs::copy_options::overwrite_existing);
  // Without execute bits the mode no longer gives the program away, so it has to be recognised by
  // its content.
  fs::permissions(program, fs::perms(0644));
  const std::vector<Case> cases = {
      {"an executable script", script},
      {"a desktop entry", s.evil},
      {"an upper-case desktop entry", upper},
      {"a link to a desktop entry", alias},
      {"a program without execute bits", program},
  };
  GioOpener opener;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The opener is called directly, without the checks of the commands, so the refusal must come
    // from the opener itself. The chooser is held to the same rule, because it can fall back to
    // the default application.
    auto opened = opener.open_path(c.path, {});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), kDefaultOpenRefused);
    auto chosen = opener.open_with_chooser(c.path);
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error(), kDefaultOpenRefused);
  }
  EXPECT_FALSE(fs::exists(s.root / "evil-ran"));
  EXPECT_FALSE(fs::exists(s.root / "script-ran"));
}

// Without a desktop portal or a file manager on the bus, the chooser and the folder fall back to
// the default application, which is the recording viewer here.
TEST(DesktopOpener, FallsBackToTheDefaultApplication) {
  Commands c;
  const auto& s = sandbox();
  auto chosen = c.run("open_artifact_with_system_dialog", {{"path", s.report.string()}});
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(s.opened_by("viewer", 1), std::vector<std::string>{s.report.string()});
  GioOpener opener;
  ASSERT_TRUE(opener.show_folder(s.work));
  // The record still holds the report from the first opening, so two lines are awaited. The folder
  // reaches the viewer because mimeapps.list makes it the default for inode/directory as well as
  // for text/plain.
  EXPECT_EQ(s.opened_by("viewer", 2), (std::vector<std::string>{s.report.string(), s.work.string()}));
  EXPECT_EQ(own_children(), std::vector<std::string>{});
}

}  // namespace
}  // namespace dravnel::workspace_files
