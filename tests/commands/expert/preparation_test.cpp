// Whole preparations through the command: the slow and fast paths, the package cache, the restore
// after failures, the refusals that change nothing, and the lock the agent start waits on.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/expert/prepare_skills_command.h"
#include "utils/sha256.h"
#include "expert_skills/archive.h"
#include "expert_skills/catalog.h"
#include "expert_skills/fingerprint.h"
#include "expert_skills/layout.h"
#include "expert_skills/package.h"
#include "expert_skills/shared_dirs.h"
#include "experts/expert_json.h"
#include "skill_service.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"
#include "utils/log_memory.h"
#include "vestomar/client.h"
#include "zip_writer.h"

namespace dravnel::commands::expert {
namespace {

using namespace std::chrono_literals;
using expert_skills::test::snapshot;
using experts::Expert;
using service_sim::SkillService;
using testing::TempDir;
namespace fs = std::filesystem;
namespace skills = expert_skills;

// Each test gets its own temporary home, an in-process package service, and dependencies bound to
// both. The tests read a preparation's outcome from three sides: the catalog held in memory, the
// files below agent_dir, and the service's request counts, which tell a download from reuse.
// Members initialise in declaration order, so home must stay above agent_dir, which is built from
// it.
struct Preparation : ::testing::Test {
  TempDir home;
  fs::path agent_dir = home / ".dravnel/.vestomar";
  SkillService service;
  PrepareSkillsDeps deps;

  void SetUp() override {
    ASSERT_TRUE(service.start());
    deps.state = *::dravnel::vestomar::VestomarState::create(home.path());
    deps.skills = std::make_shared<skills::ExpertSkillsState>();
    deps.home = home.path();
    // The package URLs point at the in-process service, so plain HTTP to loopback has to be
    // allowed before a download can succeed.
    deps.settings.download.allow_loopback_http = true;
    deps.settings.download.timeout = 5s;
    // A Skill of the agent's own that no catalog manages.
    home.write(".dravnel/.vestomar/skills/markitdown/SKILL.md", "built in");
    // Each package holds a notes.txt whose text is the package's own name, so a test can tell from
    // an installed file which package it came from.
    for (std::string skill : {"tool-a", "tool-b", "report-writer"}) {
      service.serve_package("/skills/" + skill + ".zip", service_sim::skill_package(skill, {{"notes.txt", skill}}));
    }
  }

  // Builds an expert whose package list is always present, even when empty: expert("x", {}) has a
  // list of zero packages, which is accepted, while a missing list is the obsolete format. The
  // name is built from e.id because the id parameter has already been moved from by then.
  Expert expert(std::string id, std::vector<std::string> packages) {
    Expert e;
    e.skill_package_urls.emplace();
    for (const auto& name : packages) e.skill_package_urls->push_back(service.url("/skills/" + name + ".zip"));
    e.id = std::move(id);
    e.version = "1.0.0-Beta_1";
    e.name = "Expert " + e.id;
    e.description = "does things";
    return e;
  }

  Result<std::vector<Expert>> prepare(std::optional<std::vector<Expert>> experts) {
    return prepare_expert_skills(deps, std::move(experts));
  }
  // Copies the catalog while the temporary lock is held. An empty optional means nothing is
  // prepared; an optional holding an empty vector means an empty catalog was prepared
  // successfully.
  std::optional<std::vector<Expert>> prepared() { return *deps.skills->prepared_catalog.lock(); }
  std::map<std::string, std::string> shared_skills() { return snapshot(agent_dir / "skills"); }
  // Reads the manifest that was published beside the shared Skills. An unreadable manifest gives
  // an empty string, so a comparison fails in the test instead of dereferencing a failed result.
  std::string installed_fingerprint() {
    auto manifest = skills::parse_ready_manifest(
        testing::read_file(agent_dir / "skills" / skills::kInstalledManifestName));
    return manifest ? manifest->fingerprint : "";
  }
};

// Both experts list report-writer: a Skill may be shared between experts, although the same one
// twice within a single expert is refused. The last check makes sure that a finished publish
// leaves no transaction directory behind.
TEST_F(Preparation, InstallsEverySkillWithManifestAndCatalog) {
  const std::vector<Expert> catalog{expert("writer", {"tool-a", "report-writer"}),
                                    expert("analyst", {"tool-b", "report-writer"})};
  auto result = prepare(catalog);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, catalog);
  EXPECT_EQ(prepared(), catalog);
  EXPECT_EQ(testing::read_file(agent_dir / "skills/tool-b/notes.txt"), "tool-b");
  EXPECT_EQ(testing::read_file(agent_dir / "skills/markitdown/SKILL.md"), "built in");
  EXPECT_EQ(installed_fingerprint(), skills::catalog_fingerprint(catalog));
  auto installed = skills::read_installed_catalog(agent_dir);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->experts, catalog);
  EXPECT_TRUE(skills::ensure_shared_skills_prepared(*deps.skills));
  EXPECT_FALSE(fs::exists(agent_dir / skills::kTransactionDirName));
}

// An empty catalog is a valid request, not a missing one. It still publishes a manifest, whose
// fingerprint is the hash of the empty JSON array, and it removes tool-a but keeps markitdown,
// which was never in a catalog.
TEST_F(Preparation, AnEmptyCatalogRemovesEveryManagedSkill) {
  ASSERT_TRUE(prepare(std::vector{expert("writer", {"tool-a"})}));
  auto result = prepare(std::vector<Expert>{});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(prepared(), std::vector<Expert>{});
  EXPECT_EQ(installed_fingerprint(), sha256_hex("[]"));
  EXPECT_FALSE(fs::exists(agent_dir / "skills/tool-a"));
  EXPECT_TRUE(fs::exists(agent_dir / "skills/markitdown/SKILL.md"));
}

// The snapshot covers the whole agent directory, not just the Skills, so the second run may not
// leave new files in other folders either.
TEST_F(Preparation, TheSameCatalogAgainChangesNothing) {
  const std::vector<Expert> catalog{expert("writer", {"tool-a"})};
  ASSERT_TRUE(prepare(catalog));
  const auto before = snapshot(agent_dir);
  const int requests = service.total_requests();
  ASSERT_TRUE(prepare(catalog));
  EXPECT_EQ(snapshot(agent_dir), before);
  EXPECT_EQ(service.total_requests(), requests);
  EXPECT_EQ(prepared(), catalog);
}

// Only the order differs between the two calls, so both packages are already on disk and the
// request count must stand still, while the manifest and the catalog in memory must follow the new
// order.
TEST_F(Preparation, AReorderedCatalogIsRepublishedFromThePackageCache) {
  const auto a = expert("writer", {"tool-a"});
  const auto b = expert("analyst", {"tool-b"});
  ASSERT_TRUE(prepare(std::vector{a, b}));
  const int requests = service.total_requests();
  ASSERT_TRUE(prepare(std::vector{b, a}));
  EXPECT_EQ(service.total_requests(), requests);
  EXPECT_EQ(installed_fingerprint(), skills::catalog_fingerprint({b, a}));
  EXPECT_EQ(prepared(), (std::vector{b, a}));
}

// The package URL is the same both times, so the cache cannot go by URL alone: a changed expert
// field leads to exactly one more request for the same archive.
TEST_F(Preparation, AChangedDescriptionBuildsANewPackage) {
  auto a = expert("writer", {"tool-a"});
  ASSERT_TRUE(prepare(std::vector{a}));
  const int requests = service.request_count("/skills/tool-a.zip");
  a.description = "does other things";
  ASSERT_TRUE(prepare(std::vector{a}));
  EXPECT_EQ(service.request_count("/skills/tool-a.zip"), requests + 1);
}

// The cases run one after another on the same home, so each starts from what the one before
// restored. The errors are compared whole: when the restore succeeds, the original error comes
// back without the added text about an unusable installed catalog.
TEST_F(Preparation, FailuresRestoreTheInstalledCatalog) {
  const std::vector<Expert> installed{expert("writer", {"tool-a"})};
  ASSERT_TRUE(prepare(installed));
  const auto before = shared_skills();

  auto obsolete = expert("old", {});
  obsolete.skill_package_urls.reset();
  auto duplicate = expert("twice", {"tool-a", "tool-a"});
  // One more than the limit of 128. The ids become x0 to x128, all different, so the repeated-id
  // rule cannot be what refuses this catalog.
  auto too_many = std::vector<Expert>(129, expert("x", {}));
  for (std::size_t i = 0; i < too_many.size(); ++i) too_many[i].id = "x" + std::to_string(i);
  auto bad_version = expert("v", {});
  bad_version.version = "1/2";
  // A missing catalog stands for a fetch that gave nothing; the other cases carry a catalog that
  // must be refused as a whole, even when its first expert is the valid installed one.
  struct Case {
    const char* behaviour;
    std::optional<std::vector<Expert>> catalog;
    std::string error;
  };
  const Case cases[] = {
      {"no catalog fetched", std::nullopt, std::string(kCatalogUnavailable)},
      {"package not found", std::vector{installed[0], expert("broken", {"missing"})},
       "Unable to prepare expert broken: Skill download returned HTTP 404"},
      {"obsolete expert format", std::vector{obsolete},
       "Unable to prepare expert old: " + std::string(skills::kObsoletePackageFormat)},
      {"same Skill twice in one expert", std::vector{duplicate},
       "Unable to prepare expert twice: " + std::string(skills::kDuplicateSkillName)},
      {"more than 128 experts", too_many, std::string(skills::kInvalidExpertCatalog)},
      {"id twice", std::vector{installed[0], installed[0]}, std::string(skills::kInvalidExpertCatalog)},
      {"bad version", std::vector{bad_version}, std::string(skills::kInvalidExpertCatalog)},
  };
  for (const auto& c : cases) {
    auto result = prepare(c.catalog);
    ASSERT_FALSE(result) << c.behaviour;
    EXPECT_EQ(result.error(), c.error) << c.behaviour;
    EXPECT_EQ(prepared(), installed) << c.behaviour;
    EXPECT_EQ(shared_skills(), before) << c.behaviour;
  }
}

// With no earlier install the restore fails as well, and the error joins both causes. Only its
// beginning is compared, because the rest is the reason the installed catalog could not be read.
TEST_F(Preparation, WithNothingInstalledAFailureLeavesNoCatalog) {
  auto result = prepare(std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(std::string(kCatalogUnavailable) +
                                         "; no usable installed expert catalog: "))
      << result.error();
  EXPECT_FALSE(prepared());
  EXPECT_EQ(skills::ensure_shared_skills_prepared(*deps.skills).error(),
            skills::kSharedSkillsNotPrepared);
}

// The restore checks the installed files themselves, not just the manifest, which is untouched
// here. The catalog that the first call left in memory must be cleared too, so that the agent
// cannot start on altered Skills.
TEST_F(Preparation, ATamperedInstalledSkillFailsTheRestoreToo) {
  ASSERT_TRUE(prepare(std::vector{expert("writer", {"tool-a"})}));
  home.write(".dravnel/.vestomar/skills/tool-a/notes.txt", "tampered");
  auto result = prepare(std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::string(kCatalogUnavailable) + "; no usable installed expert catalog: " +
                                std::string(skills::kCatalogMismatch));
  EXPECT_FALSE(prepared());
}

// A client in the slot stands for a running agent; its pipes lead nowhere.
struct IdleClient {
  // In each pair, index 0 is the read end and index 1 the write end. The client is given in[1],
  // out[0] and err[0]; this struct keeps the opposite ends and closes them itself.
  int in[2], out[2], err[2];
  std::shared_ptr<::dravnel::vestomar::VestomarClient> client;
  IdleClient() {
    ::pipe2(in, O_CLOEXEC);
    ::pipe2(out, O_CLOEXEC);
    ::pipe2(err, O_CLOEXEC);
    client = ::dravnel::vestomar::VestomarClient::start({in[1], out[0], err[0]}, nullptr);
  }
  // The write ends of out and err are closed before the client, so anything reading those pipes
  // sees end of file and is not left blocked while close() runs. The read end of in goes last, so
  // it stays open until the client is closed.
  ~IdleClient() {
    ::close(out[1]);
    ::close(err[1]);
    client->close();
    ::close(in[0]);
  }
};

// Three refusals run in turn against one installed catalog: a client in the slot, a start in
// flight, and no home. The comparisons at the end cover them together, on disk and in memory.
TEST_F(Preparation, RefusalsChangeNothing) {
  const std::vector<Expert> installed{expert("writer", {"tool-a"})};
  ASSERT_TRUE(prepare(installed));
  const auto before = snapshot(agent_dir);
  {
    IdleClient running;
    *deps.state->client_slot->lock() = running.client;
    auto refused = prepare(std::vector{expert("analyst", {"tool-b"})});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kStopBeforeSkillsUpdate);
    // Empties the slot before the idle client is destroyed, so the next cases are not refused
    // because of this one.
    deps.state->client_slot->lock()->reset();
  }
  {
    auto starts = std::make_shared<agent::StartsInFlight>();
    // Kept in a named variable across the prepare call, because it stands for the start that is
    // still under way; a discarded value would be gone before the check.
    const auto starting = starts->enter();
    deps.starts = starts;
    auto refused = prepare(std::vector{expert("analyst", {"tool-b"})});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kStopBeforeSkillsUpdate) << "an agent start is under way";
    deps.starts.reset();
  }
  deps.home.reset();
  auto homeless = prepare(std::vector{expert("analyst", {"tool-b"})});
  ASSERT_FALSE(homeless);
  EXPECT_EQ(homeless.error(), kHomeUnavailable);

  EXPECT_EQ(snapshot(agent_dir), before);
  EXPECT_EQ(prepared(), installed);
}

// The catalog is empty, so no download can be the cause of the error. SetUp has already made a
// real skills directory, which must be removed first because a symlink cannot be created over an
// existing path.
TEST_F(Preparation, ALinkedSharedSkillsDirectoryIsRefused) {
  home.write("elsewhere/x", "");
  fs::create_directories(agent_dir);
  fs::remove_all(agent_dir / "skills");
  fs::create_directory_symlink(home / "elsewhere", agent_dir / "skills");
  auto result = prepare(std::vector<Expert>{});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(skills::kSharedDirectoryIsLink)) << result.error();
}

TEST_F(Preparation, ADamagedInstalledManifestIsRebuiltWithoutDownloads) {
  const std::vector<Expert> catalog{expert("writer", {"tool-a"})};
  ASSERT_TRUE(prepare(catalog));
  home.write(".dravnel/.vestomar/skills/.dravnel-experts.json", "{");
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink, log::Level::Debug);
  const int requests = service.total_requests();
  auto result = prepare(catalog);
  // The sink is removed right after the call and before the assertions: a failed ASSERT returns
  // from the test and would leave the sink in place for later tests.
  log::set_sink(nullptr);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(sink->contains("[expert] rebuilding damaged shared Skills manifest: "));
  EXPECT_EQ(installed_fingerprint(), skills::catalog_fingerprint(catalog));
  EXPECT_EQ(service.total_requests(), requests);
}

// The archive is served as renamed.zip but contains the Skill tool-a. The mismatch is only logged,
// and the preparation still succeeds.
TEST_F(Preparation, APackageNamedOtherThanItsSkillIsAcceptedWithAWarning) {
  service.serve_package("/skills/renamed.zip", service_sim::skill_package("tool-a"));
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink, log::Level::Debug);
  auto result = prepare(std::vector{expert("writer", {"renamed"})});
  log::set_sink(nullptr);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(sink->contains(
      "[expert] skill package name does not match the skill name: package=renamed skill=tool-a"));
}

TEST_F(Preparation, TheOlderLayoutIsReusedWhenReadyAndRemovedByThePublish) {
  const std::vector<Expert> catalog{expert("writer", {"tool-a"})};
  // A legacy directory that is ready for exactly this catalog, made from a prepared package.
  fs::create_directories(home / "cache");
  auto package = skills::prepare_expert_package(catalog[0], home / "cache", home / "staging", deps.settings);
  ASSERT_TRUE(package) << package.error();
  const auto legacy = agent_dir / "skills/dravnel-experts";
  fs::create_directories(legacy);
  fs::copy(*package / "skills", legacy / "skills", fs::copy_options::recursive);
  auto manifest = skills::parse_ready_manifest(testing::read_file(*package / ".ready.json"));
  // The copied manifest describes a single package, while the older directory stands for a whole
  // catalog, so it needs the catalog's fingerprint to count as ready for it.
  manifest->fingerprint = skills::catalog_fingerprint(catalog);
  ASSERT_TRUE(skills::write_ready_manifest(legacy / ".ready.json", *manifest));
  // Counted after the setup's own download, so the comparison below covers the command's requests
  // alone.
  const int requests = service.total_requests();

  auto result = prepare(catalog);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(service.total_requests(), requests);
  // The Skill moves from skills/dravnel-experts/skills/tool-a to skills/tool-a, and the older
  // directory goes away in the same preparation.
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(testing::read_file(agent_dir / "skills/tool-a/notes.txt"), "tool-a");
}

// This directory holds a Skill but no ready manifest, so nothing shows that it was managed. The
// preparation stops instead of deleting it, even for an empty catalog.
TEST_F(Preparation, AnUnmanagedLegacyDirectoryStopsThePreparation) {
  home.write(".dravnel/.vestomar/skills/dravnel-experts/tool/SKILL.md", "x");
  auto result = prepare(std::vector<Expert>{});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(skills::kUnmanagedLegacyDirectory)) << result.error();
}

TEST_F(Preparation, TheAgentStartWaitsForARunningPreparation) {
  service.serve("/skills/slow.zip", {.body = service_sim::skill_package("tool-a"),
                                     .delay_before_headers = 300ms});
  // The launch policy must be async: a deferred task would not begin until get(), and the loop
  // below would wait forever for its first request. The 300 ms header delay keeps the download
  // open while the check runs.
  auto running = std::async(std::launch::async,
                            [&] { return prepare(std::vector{expert("writer", {"slow"})}); });
  while (service.request_count("/skills/slow.zip") == 0) std::this_thread::sleep_for(1ms);
  // The preparation holds the state's lock from before its first download: a check that did not
  // wait would find no catalog and fail.
  EXPECT_TRUE(skills::ensure_shared_skills_prepared(*deps.skills));
  EXPECT_TRUE(running.get());
}

TEST_F(Preparation, TheCommandReadsItsArgumentAndAnswersTheExperts) {
  CommandRegistry registry;
  ASSERT_TRUE(register_prepare_skills_command(registry, deps));
  const auto* entry = registry.find(kPrepareExpertSkills);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->mode, RunMode::Spawned);

  const auto e = expert("writer", {"tool-a"});
  Json args = {{"experts", Json::array({experts::expert_value(e)})}};
  auto answer = entry->handler({std::string(kPrepareExpertSkills), args, "main"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), "[" + experts::serialize_expert(e) + "]");

  // A number where a list is expected is an argument error and is answered as such, without
  // falling back to the installed catalog.
  auto wrong = entry->handler({std::string(kPrepareExpertSkills), Json{{"experts", 5}}, "main"});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("invalid args `experts` for command")) << wrong.error();
  // Without a fetched catalog, or with an update that fails, the installed catalog is restored
  // and answered: the interface goes on with it and the agent can start.
  const auto broken = expert("broken", {"missing"});
  // The first request has no experts key, the second names a package that the service does not
  // have. Calling prepare_expert_skills directly reports an error in both situations even though
  // it restores; the command answers with the restored catalog, so the result is the installed
  // expert and not the one requested.
  const Json restoring[] = {Json::object(), Json{{"experts", Json::array({experts::expert_value(broken)})}}};
  for (const auto& request : restoring) {
    auto restored = entry->handler({std::string(kPrepareExpertSkills), request, "main"});
    ASSERT_TRUE(restored) << request.dump() << ": " << restored.error();
    EXPECT_EQ(restored->dump(), "[" + experts::serialize_expert(e) + "]") << request.dump();
    EXPECT_TRUE(skills::ensure_shared_skills_prepared(*deps.skills)) << request.dump();
  }
}

// The interface counts lengths in UTF-16 code units: a catalog at every one of its limits, in
// text of three and four bytes a character, reaches the command as JSON and is prepared as given.
TEST_F(Preparation, ACatalogAtTheInterfaceLimitsIsPrepared) {
  const auto repeat = [](std::string_view unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
  };
  const std::string astral = "\xF0\x9F\x98\x80";  // one character: two UTF-16 units, four bytes
  std::vector<Expert> catalog;
  // 128 experts is the largest accepted count. The numbers 1000 to 1127 keep four digits, so each
  // id is 60 letters plus 4 digits, 64 in all, and unique. The version is 63 + 1 = 64 characters,
  // and the name 254 + 2 = 256 UTF-16 units, though 254 × 3 + 4 = 766 bytes: a limit counted in
  // bytes would refuse it.
  for (int i = 0; i < 128; ++i) {
    const std::string number = std::to_string(1000 + i);
    auto e = expert(std::string(64 - number.size(), 'e') + number, {});
    e.version = std::string(63, 'V') + ".";
    e.name = repeat("专", 254) + astral;
    catalog.push_back(std::move(e));
  }
  // Taken after the loop, because a push_back that reallocates would leave the reference dangling.
  // Only this expert carries the long texts: the description is 8190 + 2 = 8192 units and the role
  // instructions 131070 + 2 = 131072, which is 393214 bytes.
  Expert& widest = catalog.front();
  widest.description = repeat("说", 8190) + astral;
  widest.role_instructions = repeat("角", 131'070) + astral;
  widest.tags = std::vector<std::string>(16, repeat("标", 256));
  for (int i = 0; i < 20; ++i) widest.example_prompts.push_back({"prompt-" + std::to_string(i), repeat("问", 8192)});

  CommandRegistry registry;
  ASSERT_TRUE(register_prepare_skills_command(registry, deps));
  Json list = Json::array();
  for (const auto& e : catalog) list.push_back(experts::expert_value(e));
  auto answer = registry.find(kPrepareExpertSkills)->handler({std::string(kPrepareExpertSkills), Json{{"experts", list}}, "main"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(prepared(), catalog);
}

// The counterpart of the restoring requests above: with nothing installed there is no catalog to
// answer with, so the command passes the joined error on and the catalog in memory stays unset.
TEST_F(Preparation, TheCommandFailsWhenNothingCouldBeRestored) {
  CommandRegistry registry;
  ASSERT_TRUE(register_prepare_skills_command(registry, deps));
  auto missing = registry.find(kPrepareExpertSkills)->handler({std::string(kPrepareExpertSkills), Json::object(), "main"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with(std::string(kCatalogUnavailable) + "; no usable installed expert catalog: "))
      << missing.error();
  EXPECT_FALSE(prepared());
}

}  // namespace
}  // namespace dravnel::commands::expert
