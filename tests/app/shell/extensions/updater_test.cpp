// The self-update extension against the stand-in's release feed: what a check offers, that only
// a release whose signature holds is ever installed, the one-step replacement of the install
// folder, and the refusal to replace what a package manager installed.
#include "app/shell/extensions/updater.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <fstream>

#include "app/shell/extensions/extensions_fixture.h"
#include "minisign_signer.h"
#include "skill_service.h"
#include "stub_control.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"
#include "tar_writer.h"
#include "update_routes.h"

namespace dravnel::app::shell {
namespace {

namespace fs = std::filesystem;
using expert_skills::test::snapshot;
using service_sim::TarEntry;

// An ofstream does not create folders, so the parents are made first and callers can name a nested
// path at once. An existing file is truncated.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// An install folder <temp>/Dravnel with bin/dravnel and a file only the old release has, the
// stand-in service with its release feed, and the extension configured for both.
struct UpdaterRig {
  // The service must exist before stub, which is built from its server, and the feed routes go in
  // before the service starts. An empty override means the feed's own public key is configured, so
  // downloads verify; another key makes the same release fail its signature.
  explicit UpdaterRig(std::string pubkey_override = "") : stub(service.server()) {
    key = service_sim::add_app_update_routes(stub);
    EXPECT_TRUE(service.start());
    write(folder() / "bin/dravnel", "#!/bin/sh\necho old\n");
    write(folder() / "share/old-only.txt", "old");
    // Presence counts here, not content: removing this empty file makes the install commands
    // answer kNotSelfContained.
    write(folder() / std::string(kInstallMarker), "");
    // This stays outside folder(), so snapshots of the install folder do not contain it. While it
    // is empty, it claims no program for the package manager.
    fs::create_directories(temp.path() / "dpkg");
    register_updater_extension(ext.router, {.endpoints = {service.url("/stable/latest.json")},
                                            .pubkey = pubkey_override.empty() ? key : pubkey_override,
                                            .current_version = "0.11.1",
                                            .program = folder() / "bin/dravnel",
                                            .dpkg_info_dir = temp.path() / "dpkg",
                                            .events = ext.events});
  }

  fs::path folder() const { return temp.path() / "Dravnel"; }

  void script(const std::string& body) {
    httplib::Client client("127.0.0.1", service.port());
    auto answer = client.Post("/__stub/app-update", body, "application/json");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 204);
  }

  // The check's handle id; fails the test when nothing is offered.
  std::uint64_t offered() {
    auto handle = ext.call("plugin:updater|check", {{"timeout", 5000}});
    EXPECT_TRUE(handle) << handle.error();
    const Json value = Json::parse(handle->json);
    EXPECT_TRUE(value.is_object()) << handle->json;
    return value.value("rid", std::uint64_t(0));
  }

  // Declaration order matters: members are built from top to bottom and destroyed in reverse. The
  // stub needs the service, and the extension must be gone before the temporary folder it points
  // into is deleted.
  dravnel::testing::TempDir temp;
  service_sim::SkillService service;
  service_sim::StubControl stub;
  std::string key;
  Extensions ext;
};

TEST(Updater, CheckOffersOnlyANewerRelease) {
  struct Case {
    const char* name;
    const char* script;
    const char* version;  // nullptr: nothing offered
  };
  // The rig runs 0.11.1. The second script names no version and the feed then offers 0.12.0, which
  // is higher; an equal version and v0.10.9 are not offered, and the leading v does not make the
  // latter count as newer.
  const Case cases[] = {
      {"no release", R"({"mode":"none"})", nullptr},
      {"newer release", R"({"mode":"optional"})", "0.12.0"},
      {"same version", R"({"mode":"optional","version":"0.11.1"})", nullptr},
      {"older version", R"({"mode":"optional","version":"v0.10.9"})", nullptr},
  };
  UpdaterRig rig;
  for (const auto& c : cases) {
    rig.script(c.script);
    auto answer = rig.ext.call("plugin:updater|check", {{"timeout", 5000}});
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    const Json value = Json::parse(answer->json);
    if (!c.version) {
      EXPECT_TRUE(value.is_null()) << c.name << ": " << answer->json;
      continue;
    }
    EXPECT_EQ(value["version"], c.version) << c.name;
    EXPECT_EQ(value["currentVersion"], "0.11.1") << c.name;
    EXPECT_TRUE(value["body"].is_string()) << c.name;
  }
}

TEST(Updater, ASignedReleaseReplacesTheInstallFolderInOneStep) {
  UpdaterRig rig;
  rig.script(R"({"mode":"optional"})");
  const auto rid = rig.offered();
  ASSERT_TRUE(rig.ext.call("plugin:updater|download_and_install", {{"rid", rid}}));

  // The snapshot maps relative paths to file contents. The old-only file must be missing, which
  // shows that the new tree takes the folder's place instead of being unpacked over it.
  const auto tree = snapshot(rig.folder());
  EXPECT_EQ(tree.at("bin/dravnel"), "#!/bin/sh\necho dravnel 0.12.0\n");
  EXPECT_FALSE(tree.contains("share/old-only.txt"));
  struct stat info {};
  ASSERT_EQ(::stat((rig.folder() / "bin/dravnel").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u) << "the program must stay executable";
  // Nothing is left beside the folder: no staging folder, no old tree.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(rig.temp.path())) beside.push_back(entry.path().filename());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"Dravnel", "dpkg"}));

  // Progress: Started, then the bytes, then Finished.
  std::vector<std::string> kinds;
  std::uint64_t received = 0;
  for (const auto& e : rig.ext.events->events()) {
    if (e.event != kDownloadEvent) continue;
    kinds.push_back(e.payload["event"]);
    if (kinds.back() == "Progress") received += e.payload["data"]["chunkLength"].get<std::uint64_t>();
  }
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "Started");
  EXPECT_EQ(kinds.back(), "Finished");
  EXPECT_GT(received, 0u);
  // The handle is spent.
  EXPECT_EQ(rig.ext.call("plugin:updater|install", {{"rid", rid}}).error(), kNoPendingUpdate);
}

TEST(Updater, AReleaseWhoseSignatureFailsIsNeverInstalled) {
  struct Case {
    const char* name;
    const char* script;
    bool other_key;
  };
  // The first case keeps the right key but scripts a bad signature; the second leaves the feed
  // alone and configures an unrelated key. Each needs its own rig, since the key is fixed when the
  // extension is registered.
  const Case cases[] = {
      {"archive differs from what was signed", R"({"mode":"optional","signature":"bad"})", false},
      {"signed with another key", R"({"mode":"optional"})", true},
  };
  for (const auto& c : cases) {
    UpdaterRig rig(c.other_key ? service_sim::MinisignKey::generate().public_key_text() : "");
    rig.script(c.script);
    const auto before = snapshot(rig.folder());
    // The check still offers the release, so the signature is judged at download and not at the
    // check.
    const auto rid = rig.offered();
    auto downloaded = rig.ext.call("plugin:updater|download", {{"rid", rid}});
    ASSERT_FALSE(downloaded) << c.name;
    EXPECT_TRUE(downloaded.error().starts_with(kUpdateSignatureRefused)) << c.name << ": " << downloaded.error();
    // The refused download leaves the handle known but without an archive, hence this error and
    // not kNoPendingUpdate, which a spent handle gives.
    EXPECT_EQ(rig.ext.call("plugin:updater|install", {{"rid", rid}}).error(), kUpdateNotDownloaded) << c.name;
    EXPECT_FALSE(rig.ext.call("plugin:updater|download_and_install", {{"rid", rid}})) << c.name;
    EXPECT_EQ(snapshot(rig.folder()), before) << c.name;
  }
}

TEST(Updater, AnInstallThatCannotBeReplacedIsRefusedBeforeDownloading) {
  struct Case {
    const char* name;
    std::function<void(UpdaterRig&)> arrange;
    std::string_view refusal;
  };
  const Case cases[] = {
      {"installed by the package manager",
       [](UpdaterRig& rig) {
         // A package list has one installed path per line. Here it names this rig's own program;
         // the same location installs normally without the list, so the list alone makes it
         // package managed.
         write(rig.temp.path() / "dpkg/dravnel.list", "/.\n" + (rig.folder() / "bin/dravnel").string() + "\n");
       },
       kPackageManagedText},
      {"not a self-contained installation",
       [](UpdaterRig& rig) { fs::remove(rig.folder() / std::string(kInstallMarker)); }, kNotSelfContained},
  };
  for (const auto& c : cases) {
    UpdaterRig rig;
    c.arrange(rig);
    rig.script(R"({"mode":"optional"})");
    const auto before = snapshot(rig.folder());
    const auto rid = rig.offered();
    // Install is called with nothing downloaded, yet it must give the same refusal, so whether the
    // folder may be replaced is decided before the state of the handle.
    for (const char* cmd : {"plugin:updater|download", "plugin:updater|install", "plugin:updater|download_and_install"}) {
      auto answer = rig.ext.call(cmd, {{"rid", rid}});
      ASSERT_FALSE(answer) << c.name << " " << cmd;
      EXPECT_EQ(answer.error(), c.refusal) << c.name << " " << cmd;
    }
    EXPECT_EQ(snapshot(rig.folder()), before) << c.name;
    EXPECT_TRUE(rig.ext.events->events().empty()) << c.name << ": nothing was downloaded";
  }
}

TEST(Updater, PackageManagedPrograms) {
  dravnel::testing::TempDir dpkg;
  write(dpkg.path() / "dravnel.list", "/opt/dravnel\n/opt/dravnel/bin/dravnel\n");
  // System locations count as package managed by path alone, the /opt program only because a dpkg
  // list names it. /usr/local is excepted from /usr, and /usrx shows that whole path components
  // are compared, not just leading characters.
  const std::pair<const char*, bool> cases[] = {
      {"/usr/bin/dravnel", true},
      {"/usr/lib/dravnel/bin/dravnel", true},
      {"/app/bin/dravnel", true},
      {"/snap/dravnel/12/bin/dravnel", true},
      {"/opt/dravnel/bin/dravnel", true},  // listed by dpkg
      {"/opt/other/bin/dravnel", false},
      {"/usr/local/dravnel/bin/dravnel", false},
      {"/usrx/bin/dravnel", false},
      {"/home/ada/.local/opt/Dravnel/bin/dravnel", false},
  };
  for (const auto& [program, managed] : cases)
    EXPECT_EQ(package_managed(program, dpkg.path()), managed) << program;
  // A bin folder directly above the program is dropped; without one the program's own folder is
  // the install folder. Both examples therefore end at the same path.
  EXPECT_EQ(install_folder_of("/home/ada/Dravnel/bin/dravnel"), fs::path("/home/ada/Dravnel"));
  EXPECT_EQ(install_folder_of("/home/ada/Dravnel/dravnel"), fs::path("/home/ada/Dravnel"));
}

TEST(Updater, AnUnfitArchiveOrFolderIsLeftAsItWas) {
  // Building blocks for the cases below: program and marker together are what a fit release needs,
  // and each unfit archive leaves out, swaps or adds one thing.
  TarEntry program{.path = "bin/dravnel", .content = "new", .executable = true};
  TarEntry marker{.path = std::string(kInstallMarker)};
  TarEntry not_executable{.path = "bin/dravnel", .content = "new"};
  TarEntry escaping{.path = "../escape", .content = "x"};
  TarEntry elsewhere{.path = "lib/dravnel", .content = "new", .executable = true};
  // folder_marked describes the installed folder, while the marker entry describes the release.
  // Both are needed for a replacement, and the last case lacks just the former.
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    bool folder_marked = true;
  };
  const Case cases[] = {
      {"program missing", {elsewhere, marker}},
      {"program not executable", {not_executable, marker}},
      {"release without the marker", {program}},
      {"path leaves the folder", {program, marker, escaping}},
      // A program copied into some folder (~/bin, say) must never have that folder replaced.
      {"folder that is no installation", {program, marker}, false},
  };
  for (const auto& [name, entries, folder_marked] : cases) {
    dravnel::testing::TempDir temp;
    const auto folder = temp.path() / "Dravnel";
    write(folder / "bin/dravnel", "old");
    if (folder_marked) write(folder / std::string(kInstallMarker), "");
    // The whole temporary folder is compared, not just the install folder, so a leftover staging
    // folder or an escaped file beside it would show.
    const auto before = snapshot(temp.path());
    auto replaced = replace_install_folder(folder, service_sim::make_tar_gz(entries), "bin/dravnel");
    EXPECT_FALSE(replaced) << name;
    EXPECT_EQ(snapshot(temp.path()), before) << name;
  }
}

}  // namespace
}  // namespace dravnel::app::shell
