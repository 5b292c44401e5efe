// Every command that the capability tables let the page call, of the thirteen extensions start-up
// registers, has a handler: the extensions without a window, the hot-swap extension, and the
// window-bound dialog and global-shortcut extensions as the main window registers them, and the
// self-update extension.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "app/shell/extensions/dialog_gtk.h"
#include "app/shell/extensions/global_shortcut_gtk.h"
#include "app/shell/extensions/hotswap.h"
#include "app/shell/extensions/updater.h"
#include "app/shell/main_thread.h"
#include "app/startup.h"
#include "config/capabilities.h"
#include "extensions_fixture.h"
#include "hotswap/init.h"
#include "platform/login_item.h"
#include "support/temp_dir.h"

namespace dravnel::app::shell {
namespace {

TEST(RegisteredExtensions, EveryListedCommandHasAHandler) {
  dravnel::testing::TempDir dir;
  dravnel::testing::TempDir base;
  paths::Environment env{.get = [root = dir.path()](std::string_view name) -> std::optional<std::string> {
                           if (name == "XDG_CONFIG_HOME") return root.string();
                           return std::nullopt;
                         },
                         .passwd_home = [] { return std::optional<std::string>(); }};
  auto login_item = std::make_shared<platform::XdgAutostart>(
      env, [] { return Result<std::filesystem::path>("/opt/dravnel/dravnel"); });
  Extensions ext(true, login_item, std::make_shared<crash_reporter::PageReportClient>(nullptr));
  auto made = hotswap::hotswap_init(
      config::build_context(),
      {.settings_json = R"({"endpoint":"http://127.0.0.1:9/{{current_sequence}}","pubkey":"k","require_https":false})",
       .base_dir = base.path()});
  ASSERT_TRUE(made) << made.error();
  register_hotswap_extension(ext.router, made->second.setup(ext.events));
  register_updater_extension(ext.router, {.current_version = "0.11.1"});
  // As the main window registers them; nothing here is called, so no display is needed.
  register_dialog_extension(ext.router, nullptr, run_on_main);
  register_global_shortcut_extension(ext.router, ext.events, run_on_main);
  auto registrations = extension_registrations(ext.context, made->second);
  ASSERT_TRUE(registrations) << registrations.error();
  std::set<std::string> walked;
  for (const auto& registration : *registrations) {
    const std::string prefix = "plugin:" + registration.name + "|";
    for (auto key : ext.context.capabilities->command_keys()) {
      if (!key.starts_with(prefix)) continue;
      walked.insert(registration.name);
      EXPECT_TRUE(ext.router.has(key)) << "Command " << key << " not found";
    }
  }
  for (const char* name : {"autostart", "sentry", "dialog", "global-shortcut", "updater"}) {
    EXPECT_TRUE(walked.contains(name)) << name << " has rows in the capability tables";
  }
}

}  // namespace
}  // namespace dravnel::app::shell
