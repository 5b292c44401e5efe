/*
 * Drives the sentry and autostart commands through the router, then holds the router's handlers
 * against the capability tables. The page report client and the autostart entry are handed in as
 * shared pointers, so a test can look at the very object the commands worked on. The autostart
 * entry is built on an environment that knows only a temporary directory, and the hot-swap set-up
 * gets a base directory of its own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "app/shell/extensions/hotswap.h"
#include "app/shell/extensions/updater.h"
#include "app/startup.h"
#include "config/capabilities.h"
#include "commands/settings/autostart_commands.h"
#include "extensions_fixture.h"
#include "hotswap/init.h"
#include "support/temp_dir.h"

namespace dravnel::app::shell {
namespace {

// An envelope that must be accepted: one JSON object per line, each line ended by a line break.
// The test compares what was sent with this text byte for byte.
constexpr std::string_view kEnvelope =
    "{\"event_id\":\"9ec79c33ec9942ab8353589fcb2e04dc\"}\n"
    "{\"type\":\"event\"}\n"
    "{\"message\":\"page crashed\"}\n";

// Only XDG_CONFIG_HOME has a value here, and the password database offers no home, so the entry
// cannot land in the real user's configuration. The lambda keeps its own copy of the path. The
// executable path is a fixed text, which makes the entry independent of where the test binary
// runs.
std::shared_ptr<platform::XdgAutostart> temp_autostart(const dravnel::testing::TempDir& dir) {
  paths::Environment env{.get = [root = dir.path()](std::string_view name) -> std::optional<std::string> {
                           if (name == "XDG_CONFIG_HOME") return root.string();
                           return std::nullopt;
                         },
                         .passwd_home = [] { return std::optional<std::string>(); }};
  return std::make_shared<platform::XdgAutostart>(
      env, [] { return Result<std::filesystem::path>("/opt/dravnel/dravnel"); });
}

TEST(SentryExtension, PageReportsReachTheClientAndMalformedOnesAreRefused) {
  // Declared before the client because the client's send function writes to it by reference:
  // locals are destroyed in reverse order, so the list outlives both the client and the extensions
  // that share it.
  std::vector<std::string> sent;
  auto client = std::make_shared<crash_reporter::PageReportClient>([&](const std::string& envelope) {
    sent.push_back(envelope);
    return ok();
  });
  Extensions ext(true, nullptr, client);

  const Json crumb = {{"category", "ui.click"}, {"message", "button"}};
  ASSERT_TRUE(ext.call("plugin:sentry|breadcrumb", {{"breadcrumb", crumb}}));
  ASSERT_TRUE(ext.call("plugin:sentry|envelope", {{"envelope", kEnvelope}}));
  EXPECT_EQ(client->breadcrumbs(), std::vector<Json>{crumb});
  EXPECT_EQ(sent, std::vector<std::string>{std::string(kEnvelope)});

  // Each report breaks one rule: key missing, wrong JSON type, too large, or not an envelope.
  // "{}\nnot json\n" has a good first line, so the refusal must come from a later one. The 2 MiB
  // of braces is no envelope either, yet the size error is expected: size is judged before
  // content.
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  } cases[] = {
      {"plugin:sentry|breadcrumb", Json::object(), "command plugin:sentry|breadcrumb missing required key breadcrumb"},
      {"plugin:sentry|breadcrumb", {{"breadcrumb", "text"}}, std::string(crash_reporter::kBreadcrumbNotObject)},
      {"plugin:sentry|breadcrumb", {{"breadcrumb", {{"message", std::string(20000, 'x')}}}},
       std::string(crash_reporter::kBreadcrumbTooLarge)},
      {"plugin:sentry|envelope", {{"envelope", {{"type", "event"}}}}, std::string(crash_reporter::kEnvelopeNotText)},
      {"plugin:sentry|envelope", {{"envelope", "{}\nnot json\n"}}, std::string(crash_reporter::kNotAnEnvelope)},
      {"plugin:sentry|envelope", {{"envelope", std::string(2 * 1024 * 1024, '{')}},
       std::string(crash_reporter::kEnvelopeTooLarge)},
  };
  for (const auto& c : cases) {
    auto result = ext.call(c.cmd, c.args);
    // The arguments are cut to 80 characters so that a failure does not print the 2 MiB envelope.
    ASSERT_FALSE(result) << c.args.dump().substr(0, 80);
    EXPECT_EQ(result.error(), c.error);
  }
  // Still the one breadcrumb and the one envelope accepted at the start: a refused report leaves
  // nothing behind.
  EXPECT_EQ(client->breadcrumbs().size(), 1u);
  EXPECT_EQ(sent.size(), 1u);
}

TEST(AutostartExtension, AgreesWithTheApplicationCommandsOnOneEntry) {
  dravnel::testing::TempDir dir;
  auto item = temp_autostart(dir);
  Extensions ext(true, item);
  commands::CommandRegistry registry;
  ASSERT_TRUE(commands::settings::register_autostart_commands(registry, item));
  // Calls the application command's handler directly, without the router. The result of find is
  // dereferenced at once, so the name must be one that was registered above.
  auto command = [&](std::string_view name) {
    return registry.find(name)->handler({.name = std::string(name), .args = Json::object(), .window_label = "main"});
  };

  // Each side changes the entry once and the other side reads it back: the extension enables and
  // the command sees true, then the command disables and the extension sees false. This works only
  // because both hold the same item.
  ASSERT_TRUE(ext.call("plugin:autostart|enable"));
  EXPECT_TRUE(std::filesystem::exists(dir / "autostart/cn.dravnel.desktop"));
  EXPECT_EQ(*command(commands::settings::kAutostartIsEnabled), true);
  EXPECT_EQ(ext.call("plugin:autostart|is_enabled")->json, "true");

  ASSERT_TRUE(command(commands::settings::kAutostartDisable));
  EXPECT_EQ(ext.call("plugin:autostart|is_enabled")->json, "false");

  for (std::string cmd : {"plugin:autostart|enable", "plugin:autostart|is_enabled"}) {
    auto refused = ext.call(cmd, Json::object(), "preview");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Command " + cmd + " not allowed by ACL");
  }
  // The command above had removed the entry, and one of the refused calls was enable. That the
  // file is still absent shows the refusal came before the handler ran.
  EXPECT_FALSE(std::filesystem::exists(dir / "autostart/cn.dravnel.desktop"));
}

// Every command that the capability tables let the page call, of the extensions start-up
// registers, has a handler. The window-bound extensions (dialog, global-shortcut) register with
// the main window.
TEST(RegisteredExtensions, EveryListedCommandHasAHandler) {
  dravnel::testing::TempDir dir;
  dravnel::testing::TempDir base;
  Extensions ext(true, temp_autostart(dir), std::make_shared<crash_reporter::PageReportClient>(nullptr));
  auto made = hotswap::hotswap_init(
      config::build_context(),
      {.settings_json = R"({"endpoint":"http://127.0.0.1:9/{{current_sequence}}","pubkey":"k","require_https":false})",
       .base_dir = base.path()});
  ASSERT_TRUE(made) << made.error();
  register_hotswap_extension(ext.router, made->second.setup(ext.events));
  register_updater_extension(ext.router, {.current_version = "0.11.1"});
  auto registrations = extension_registrations(ext.context, made->second);
  ASSERT_TRUE(registrations) << registrations.error();
  // These two are not registered on this router, so looking for their handlers here would fail.
  const std::set<std::string> elsewhere = {"dialog", "global-shortcut"};
  // Names the extensions for which at least one listed command was checked. Without it the test
  // would also pass if no key matched a prefix and the inner loop checked nothing.
  std::set<std::string> walked;
  for (const auto& registration : *registrations) {
    if (elsewhere.contains(registration.name)) continue;
    // The closing bar ends the name, so an extension whose name merely begins with this one does
    // not match.
    const std::string prefix = "plugin:" + registration.name + "|";
    for (auto key : ext.context.capabilities->command_keys()) {
      if (!key.starts_with(prefix)) continue;
      walked.insert(registration.name);
      EXPECT_TRUE(ext.router.has(key)) << "Command " << key << " not found";
    }
  }
  EXPECT_TRUE(walked.contains("autostart"));
  EXPECT_TRUE(walked.contains("sentry"));
  EXPECT_TRUE(walked.contains("updater"));
}

}  // namespace
}  // namespace dravnel::app::shell
