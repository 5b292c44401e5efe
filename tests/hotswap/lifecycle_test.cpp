// Start-up decisions, activation, confirmation, rollback, the never-again rule, and a process
// killed at every step of activation.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.h"
#include "hotswap/activation.h"
#include "hotswap/assets.h"
#include "hotswap/commands.h"
#include "hotswap/store.h"

namespace dravnel::hotswap {
namespace {

using namespace testing;

// Nothing in these tests checks for or downloads an update, so the address only has to pass the
// settings. Being plain http, it needs the `require_https` false that settings_json writes.
const std::string kEndpoint = "http://127.0.0.1:9/api/updates/{{current_sequence}}";

// What start-up chose: the served directory's name, or "" for the built-in files.
std::string served(const Harness& h) {
  // Activation and rollback replace the directory, so it is read under the shared lock and its
  // name is copied out before the lock is released.
  std::shared_lock lock(h.state->live_dir->mutex);
  return h.state->live_dir->dir ? h.state->live_dir->dir->filename().string() : "";
}

TEST(HotswapStartup, DecisionTable) {
  struct Case {
    const char* behaviour;
    std::string extra_settings;
    // Fills the store before start-up runs, for example with confirmed 5 and 6, an unconfirmed 7
    // and a pointer to 7.
    std::function<void(const std::filesystem::path&)> store;
    std::string binary = "0.11.1";
    std::string served;
    // Separate from `served`, because start-up can refuse a bundle and still keep it: one made for
    // a newer binary leaves the built-in files in use, with its pointer and directory in place.
    bool pointer_kept;
    std::vector<std::string> dirs_left;
  } cases[] = {
      {"no pointer: built-in", "", [](auto&) {}, "0.11.1", "", false, {}},
      {"confirmed bundle, discard_on_upgrade, older min: discarded", "",
       [](auto& b) { add_version(b, 5, true, "0.11.0"); point_at(b, "seq-5"); }, "0.11.1", "", false, {}},
      {"confirmed bundle, keep_compatible: served", R"(,"binary_cache_policy":"keep_compatible")",
       [](auto& b) { add_version(b, 5, true, "0.11.0"); point_at(b, "seq-5"); }, "0.11.1", "seq-5", true, {"seq-5"}},
      {"confirmed bundle, never_discard: served", R"(,"binary_cache_policy":"never_discard")",
       [](auto& b) { add_version(b, 5, true, "0.11.0"); point_at(b, "seq-5"); }, "0.11.1", "seq-5", true, {"seq-5"}},
      {"min equal to the binary with build metadata: served, not discarded", "",
       [](auto& b) { add_version(b, 5, true, "0.11.1+build5"); point_at(b, "seq-5"); }, "0.11.1", "seq-5", true, {"seq-5"}},
      {"bundle for a newer binary: not served, nothing deleted", "",
       [](auto& b) { add_version(b, 5, true, "0.12.0"); point_at(b, "seq-5"); }, "0.11.1", "", true, {"seq-5"}},
      {"empty binary version: built-in, nothing deleted", "",
       [](auto& b) { add_version(b, 5, true, "0.11.1"); point_at(b, "seq-5"); }, "", "", true, {"seq-5"}},
      {"unreadable metadata: built-in, nothing deleted", "",
       [](auto& b) { add_version(b, 5, true, "0.11.1"); std::ofstream(b / "seq-5" / "hotswap-meta.json") << "{"; point_at(b, "seq-5"); },
       "0.11.1", "", true, {"seq-5"}},
      {"damaged pointer: built-in", "",
       [](auto& b) { add_version(b, 5, true, "0.11.1"); point_at(b, "../seq-5"); }, "0.11.1", "", true, {"seq-5"}},
      {"unconfirmed 7, single_launch, latest_confirmed: back to 6", "",
       [](auto& b) { add_version(b, 5, true, "0.11.1"); add_version(b, 6, true, "0.11.1"); add_version(b, 7, false, "0.11.1"); point_at(b, "seq-7"); },
       "0.11.1", "seq-6", true, {"seq-5", "seq-6"}},
      {"unconfirmed 7, immediate_previous_confirmed: back to 6", R"(,"rollback_policy":"immediate_previous_confirmed")",
       [](auto& b) { add_version(b, 5, true, "0.11.1"); add_version(b, 6, true, "0.11.1"); add_version(b, 7, false, "0.11.1"); point_at(b, "seq-7"); },
       "0.11.1", "seq-6", true, {"seq-5", "seq-6"}},
      {"unconfirmed 7, embedded_only: built-in, pointer removed", R"(,"rollback_policy":"embedded_only")",
       [](auto& b) { add_version(b, 5, true, "0.11.1"); add_version(b, 6, true, "0.11.1"); add_version(b, 7, false, "0.11.1"); point_at(b, "seq-7"); },
       "0.11.1", "", false, {"seq-5", "seq-6"}},
  };
  for (auto& c : cases) {
    TempDir base;
    c.store(base.path());
    // Constructing the harness runs the whole start-up decision, so the store must be complete by
    // this line.
    Harness h(base.path(), settings_json(kEndpoint, c.extra_settings), c.binary);
    EXPECT_EQ(served(h), c.served) << c.behaviour;
    EXPECT_EQ(std::filesystem::exists(base / "current"), c.pointer_kept) << c.behaviour;
    std::vector<std::string> dirs;
    // Inserting at the front reverses the order of list_versions, and the expected names are
    // written in that reversed order, lowest sequence first.
    for (const auto& v : list_versions(base.path())) dirs.insert(dirs.begin(), v.dir.filename().string());
    EXPECT_EQ(dirs, c.dirs_left) << c.behaviour;
    // Skips the four characters of "seq-", so "seq-6" gives 6. The built-in files count as
    // sequence 0.
    EXPECT_EQ(*h.state->current_sequence.get(), c.served.empty() ? 0u : std::stoull(c.served.substr(4))) << c.behaviour;
  }
}

TEST(HotswapStartup, GracePeriodCountsThenRollsBack) {
  TempDir base;
  add_version(base.path(), 7, false, "0.11.1");
  point_at(base.path(), "seq-7");
  const auto settings = settings_json(kEndpoint, R"(,"confirmation_policy":{"grace_period":{"max_unconfirmed_launches":2}})");
  // Each harness is one more launch over the same store. The count goes from 0 to 1 and then to 2
  // while the bundle is still served. The third launch finds the limit of 2 used up and rolls
  // back, and with no confirmed version to return to it ends on the built-in files.
  for (std::uint32_t launch : {1u, 2u}) {
    Harness h(base.path(), settings);
    EXPECT_EQ(served(h), "seq-7");
    EXPECT_EQ(read_meta(base / "seq-7")->unconfirmed_launch_count, launch);
  }
  Harness third(base.path(), settings);
  EXPECT_EQ(served(third), "");
  EXPECT_FALSE(std::filesystem::exists(base / "seq-7"));
}

TEST(HotswapStartup, ConfigurationErrorsStopStartup) {
  struct Case {
    std::string settings;
    const char* diagnostic;
  } cases[] = {
      {R"({"pubkey":"k"})", "Config(\"'endpoint' is required in plugins.hotswap config\")"},
      {R"({"endpoint":"http://x/{{current_sequence}}","pubkey":"k"})",
       "InsecureUrl(\"http://x/{{current_sequence}}\")"},
      {R"({"endpoint":"https://x"})", "Config(\"missing or invalid 'plugins.hotswap' in app-config.json\")"},
  };
  for (const auto& c : cases) {
    TempDir base;
    // Names a subdirectory that does not exist yet, so its absence afterwards shows that a failed
    // start-up created nothing.
    InitOptions options{.settings_json = c.settings, .base_dir = base / "store"};
    auto result = hotswap_init(config::AppContext{}, options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.diagnostic);
    EXPECT_FALSE(std::filesystem::exists(base / "store")) << "nothing written before the settings pass";
  }
}

TEST(HotswapStartup, DeploymentSettingsOfThisBuild) {
  TempDir base;
  auto made = hotswap_init_with(config::build_context(), {.base_dir = base.path()});
  ASSERT_TRUE(made) << made.error().message();
  // Setup runs without an event sink here, so it must accept null.
  auto state = made->second.setup(nullptr);
  EXPECT_EQ(hotswap_get_config(*state)->dump(), R"({"channel":"prod","endpoint":null,"headers":{}})");
  EXPECT_EQ(hotswap_current_version(*state)->dump(),
            R"({"version":null,"sequence":0,"binary_version":"0.11.1","active":false})");
  EXPECT_TRUE(state->require_https);
}

// Builds the version string in the same way as add_version, so the manifest and the stored
// metadata of one sequence agree. The signature is not a real one, which is enough because these
// tests place the bundle in the store themselves.
HotswapManifest manifest_of(std::uint64_t seq) {
  return {"1.0." + std::to_string(seq), seq, "http://127.0.0.1:9/b.tar.gz", "sig", "0.11.1"};
}

TEST(HotswapRuntime, ActivationConfirmationAndRollback) {
  TempDir base;
  Harness h(base.path(), settings_json(kEndpoint));
  EXPECT_EQ(hotswap_activate(*h.state).error().message(), "no pending update \u2014 call check first");
  ASSERT_TRUE(h.state->pending_manifest.set(manifest_of(4)));
  // A pending manifest alone is not enough: without a seq-4 directory in the store, activation
  // refuses. The manifest stays pending, which the later successful call depends on.
  EXPECT_EQ(hotswap_activate(*h.state).error().message(),
            "configuration error: update not downloaded yet \u2014 call download first");
  // Confirmation with the built-in files does nothing.
  EXPECT_TRUE(confirm_ready(*h.state));
  EXPECT_TRUE(h.event_names().empty());

  // Puts the directory in place that activation looks for. It starts unconfirmed, so the
  // confirmation below has something to change.
  add_version(base.path(), 4, false, "0.11.1");
  EXPECT_EQ(hotswap_activate(*h.state), "1.0.4");
  EXPECT_EQ(read_file(base / "current"), "seq-4");
  EXPECT_EQ(served(h), "seq-4");
  // A successful activation uses up the pending manifest.
  EXPECT_FALSE(*h.state->pending_manifest.get());
  // The provider made at start-up serves the new bundle at once, without a restart.
  EXPECT_EQ(h.context.assets->get("/index.html"), "bundle 4");

  ASSERT_TRUE(confirm_ready(*h.state));
  auto meta = read_meta(base / "seq-4");
  EXPECT_TRUE(meta->confirmed);
  EXPECT_EQ(file_mode(base / "seq-4" / "hotswap-meta.json"), 0600u);
  // The two refused activations and the confirmation on the built-in files left no events behind.
  EXPECT_EQ(h.event_names(), (std::vector<std::string>{"apply", "ready-confirmed"}));

  // Version 4 is confirmed but is the one being left, and the store has no other, so rollback goes
  // to the built-in files and removes both the pointer and the directory.
  auto info = rollback_on_request(*h.state);
  ASSERT_TRUE(info);
  EXPECT_EQ(version_info_json(*info).dump(), R"({"version":null,"sequence":0,"binary_version":"0.11.1","active":false})");
  EXPECT_FALSE(std::filesystem::exists(base / "current"));
  EXPECT_FALSE(std::filesystem::exists(base / "seq-4"));
  EXPECT_EQ(served(h), "");
  EXPECT_EQ(h.events->events().back().payload.dump(), R"({"event":"rollback"})");
}

TEST(HotswapRuntime, PoisonedLocksFailCommandsAndLeaveTheServedDirectory) {
  TempDir base;
  Harness h(base.path(), settings_json(kEndpoint));
  // Marks the lock as if a holder had failed. Both commands below must return an error instead of
  // using the value behind it.
  h.state->current_sequence.mark_failed();
  EXPECT_EQ(hotswap_current_version(*h.state).error().message(), "internal state error: lock poisoned");
  EXPECT_EQ(confirm_ready(*h.state).error().kind, ErrorKind::LockPoisoned);
}

// A process killed right after each durable step of activation leaves the old or the new version
// to serve at the next start, never neither.
TEST(HotswapRuntime, KilledAtEveryActivationStep) {
  // No step is called "none", so that round lets activation run to its end.
  for (std::string_view step : {"pointer-written", "cleanup-done", "applied", "none"}) {
    TempDir base;
    // The minimum equals the binary version on purpose. With the helper's default of 0.11.0, the
    // default cache policy would discard this bundle at start-up and leave nothing to fall back
    // to.
    add_version(base.path(), 3, true, "0.11.1");
    point_at(base.path(), "seq-3");
    add_version(base.path(), 4, false, "0.11.1");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child does its own start-up, which serves the confirmed seq-3 and must leave the
      // unused seq-4 in place for the activation.
      Harness h(base.path(), settings_json(kEndpoint));
      h.state->after_step = [step](std::string_view at) {
        // _exit ends the process without running destructors or flushing buffers, much like a
        // kill. It also keeps the child from carrying on with the parent's tests.
        if (at == step) ::_exit(0);
      };
      (void)h.state->pending_manifest.set(manifest_of(4));
      (void)hotswap_activate(*h.state);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The next start: the new version is unconfirmed, so it is rolled back to the old one.
    auto dir = resolve_current_pointer(base.path());
    ASSERT_TRUE(dir) << step;
    // Which of the two it is depends on whether the pointer had been replaced before the child
    // ended.
    EXPECT_TRUE(dir->filename() == "seq-3" || dir->filename() == "seq-4") << step;
    Harness next(base.path(), settings_json(kEndpoint));
    // Both pointers lead here: seq-3 is confirmed and served directly, while seq-4 is unconfirmed
    // and rolled back to it.
    EXPECT_EQ(served(next), "seq-3") << step;
    EXPECT_EQ(next.context.assets->get("/index.html"), "bundle 3") << step;
  }
}

TEST(HotswapRuntime, RolledBackSequenceIsNeverOfferedAgain) {
  TempDir base;
  add_version(base.path(), 5, false, "0.11.1");
  point_at(base.path(), "seq-5");
  Harness after_rollback(base.path(), settings_json(kEndpoint));
  EXPECT_EQ(served(after_rollback), "");
  // The function is given only the store's directory, so the refused sequence is kept on disk and
  // outlasts the process, even though nothing is served from it any more.
  EXPECT_EQ(rolled_back_sequences(base.path()), std::set<std::uint64_t>{5});
}

}  // namespace
}  // namespace dravnel::hotswap
