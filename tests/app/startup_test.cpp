/*
 * Exercises the steps of start-up one at a time: choosing the process role, building the context
 * on its own thread, wrapping it with hot swap, listing the extensions, and working out the icon
 * cache folder and crash settings. Builders and environment lookups are passed in as functions, so
 * the tests can decide what start-up sees without changing the real environment. Failures take two
 * forms: a builder that throws ends the process, while a hot-swap failure or a duplicate extension
 * comes back as an error.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

namespace dravnel::app {
namespace {

TEST(Startup, TheReporterRoleNeedsAnArgumentBeginningWithTheReporterName) {
  // The name must stand at the start of an argument, which need not be the first after the
  // program. One letter short, a leading x, or the name inside a deep link leaves the main role.
  struct Case {
    std::vector<std::string> args;
    ProcessRole role;
  } cases[] = {
      {{"dravnel", "--crash-reporter-server=/run/x.sock"}, ProcessRole::CrashReporter},
      {{"dravnel", "--crash-reporter-server"}, ProcessRole::CrashReporter},
      {{"dravnel", "--other", "--crash-reporter-server=x"}, ProcessRole::CrashReporter},
      {{"dravnel", "--crash-reporter-serve"}, ProcessRole::Main},
      {{"dravnel", "x--crash-reporter-server"}, ProcessRole::Main},
      {{"dravnel", "dravnel://session/--crash-reporter-server"}, ProcessRole::Main},
      {{"dravnel"}, ProcessRole::Main},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_role(c.args), c.role) << c.args.back();
}

TEST(Startup, TheContextIsBuiltOnALargeStackThread) {
  std::size_t stack_size = 0;
  // The builder measures the thread it runs on. The captured local is read only after the call has
  // returned the built context, so it needs no lock.
  auto built = build_context_on_config_thread([&] {
    pthread_attr_t attr;
    // pthread_getattr_np reads the attributes of the running thread; glibc may allocate memory
    // inside them, so they are destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack_size);
    pthread_attr_destroy(&attr);
    config::AppContext context;
    context.config.identifier = "cn.dravnel";
    return context;
  });
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->config.identifier, "cn.dravnel");
  EXPECT_GE(stack_size, kConfigThreadStackBytes);
}

TEST(StartupDeathTest, ABuilderThatFailsEndsTheProcessWithStatus101) {
  // The threadsafe style runs the test binary again for the child instead of just forking, which
  // matters because the builder runs on a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        (void)build_context_on_config_thread(
            []() -> config::AppContext { throw std::runtime_error("bad table"); });
      },
      ::testing::ExitedWithCode(101), "the generated application context failed during creation");
}

TEST(Startup, HotSwapTakesTheBuiltContextOrStopsStartUpWithItsError) {
  auto builder = [] {
    config::AppContext context;
    context.config.identifier = "cn.dravnel";
    return context;
  };
  struct Case {
    const char* behaviour;
    HotswapInit init;
    std::string error;  // empty: start-up goes on
  } cases[] = {
      {"a working hot swap hands the context back with its extension",
       [](config::AppContext c) -> Result<std::pair<config::AppContext, hotswap::HotswapExtension>> {
         return std::pair{std::move(c), hotswap::HotswapExtension{}};
       },
       ""},
      {"a storage failure stops start-up with the hot-swap text and the error",
       [](config::AppContext) -> Result<std::pair<config::AppContext, hotswap::HotswapExtension>> {
         return fail("current pointer unreadable");
       },
       std::string(kHotswapInitFailed) + ": current pointer unreadable"},
  };
  for (const auto& c : cases) {
    auto wrapped = build_wrapped_context(builder, c.init);
    if (c.error.empty()) {
      ASSERT_TRUE(wrapped.has_value()) << c.behaviour << ": " << wrapped.error();
      EXPECT_EQ(wrapped->first.config.identifier, "cn.dravnel") << c.behaviour;
      EXPECT_EQ(wrapped->second.name, "hotswap") << c.behaviour;
    } else {
      // The failing init returns an error rather than throwing, and it must come back behind the
      // kHotswapInitFailed text, joined by a colon and a space.
      ASSERT_FALSE(wrapped.has_value()) << c.behaviour;
      EXPECT_EQ(wrapped.error(), c.error) << c.behaviour;
    }
  }
}

TEST(Startup, ReleaseNameIsThePackageNameAndVersion) {
  const auto context = config::build_context();
  EXPECT_EQ(kReleaseName, context.package.package_name + "@" + context.package.version);
}

TEST(Startup, ExtensionsAreRegisteredInTheirOrder) {
  config::AppContext context;
  // The scheme is set here so that it can be followed into the settings of deep-link, which is at
  // index 1 of the list.
  context.config.deep_link_schemes = {"dravnel"};
  auto list = extension_registrations(context, hotswap::HotswapExtension{});
  ASSERT_TRUE(list.has_value());
  std::vector<std::string> names;
  for (const auto& ext : *list) names.push_back(ext.name);
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "deep-link", "global-shortcut",
                                             "autostart", "hotswap", "sentry", "log", "dialog",
                                             "opener", "http", "fs", "process", "updater"}));
  EXPECT_EQ((*list)[1].settings["desktop"]["schemes"], Json::array({"dravnel"}));
}

TEST(Startup, TwoExtensionsWithOneNameStopStartUp) {
  // The list already holds an extension named fs, so giving the hot-swap extension that name
  // creates the duplicate.
  auto list = extension_registrations(config::AppContext{}, hotswap::HotswapExtension{.name = "fs"});
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), std::string(kDuplicateExtension) + "fs");
}

TEST(Startup, IconCacheLivesUnderTheUsersCacheDirectory) {
  // HOME and the runtime folder are both known, so the result shows that the home folder wins.
  // passwd_home gives nothing; in the later cases this keeps the account database from supplying a
  // home.
  paths::Environment env{
      .get = [](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME") return "/home/u";
        if (name == "XDG_RUNTIME_DIR") return "/run/user/1000";
        return std::nullopt;
      },
      .passwd_home = [] { return std::optional<std::string>(); }};
  EXPECT_EQ(icon_cache_dir("cn.dravnel", env),
            "/home/u/.cache/cn.dravnel/artifact-application-icons");

  paths::Environment no_home{
      .get = [](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_RUNTIME_DIR") return "/run/user/1000";
        return std::nullopt;
      },
      .passwd_home = [] { return std::optional<std::string>(); }};
  EXPECT_EQ(icon_cache_dir("cn.dravnel", no_home),
            "/run/user/1000/cn.dravnel/artifact-application-icons");

  // Neither: no icon cache at all rather than a folder in the shared temporary directory.
  paths::Environment nothing{.get = [](std::string_view) { return std::optional<std::string>(); },
                             .passwd_home = [] { return std::optional<std::string>(); }};
  EXPECT_EQ(icon_cache_dir("cn.dravnel", nothing), std::nullopt);
}

// The crash client of this build: no deployment address is used by a test build, so it reports
// nowhere unless the environment names a collector (a test's, on the loopback address).
TEST(Startup, CrashReportsGoOnlyWhereTheEnvironmentSays) {
#ifndef DRAVNEL_TEST_HOOKS
  GTEST_SKIP() << "a build for a deployment reports to its address";
#endif
  // Having no collector is not an error: the settings are returned and just hold no address.
  auto none = crash_client_settings([](std::string_view) { return std::optional<std::string>(); });
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->dsn);
  auto named = crash_client_settings([](std::string_view name) -> std::optional<std::string> {
    if (name == crash_reporter::kDsnVariable) return "http://0123456789abcdef@127.0.0.1:9/3";
    return std::nullopt;
  });
  ASSERT_TRUE(named && named->dsn);
  // The key before the @ is left out of the URL, and the trailing project number 3 moves into the
  // middle of the path.
  EXPECT_EQ(named->dsn->store_url(), "http://127.0.0.1:9/api/3/store/");
  EXPECT_EQ(named->release, kReleaseName);
}

}  // namespace
}  // namespace dravnel::app
