#include <atomic>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "commands/settings/permission_commands.h"
#include "settings_fixture.h"

namespace dravnel::commands::settings {
namespace {

using namespace std::chrono_literals;
using dravnel::testing::run_command;

struct FakeProbe : platform::PermissionProbe {
  bool granted = false;
  std::chrono::milliseconds notification_delay{0};
  std::string desktop_name = "GNOME";
  bool home_listable() override { return granted; }
  bool screen_capture() override { return granted; }
  bool accessibility() override { return granted; }
  bool automation() override { return granted; }
  bool notification_server(std::chrono::milliseconds) override {
    std::this_thread::sleep_for(notification_delay);
    return granted;
  }
  bool location_enabled() override { return granted; }
  std::string desktop() override { return desktop_name; }
};

struct RecordingSpawner : platform::ProgramSpawner {
  std::vector<std::vector<std::string>> started;
  Status spawn(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    return ok();
  }
};

using Argv = std::vector<std::string>;

TEST(PermissionSettings, EachPermissionOpensAFixedProgramPerDesktop) {
  struct Case {
    std::string_view desktop, permission;
    Result<Argv> argv;
  } cases[] = {
      {"GNOME", "notification", Argv{"gnome-control-center", "notifications"}},
      {"ubuntu:GNOME", "location", Argv{"gnome-control-center", "location"}},
      {"GNOME", "accessibility", Argv{"gnome-control-center", "universal-access"}},
      {"GNOME", "full_disk_access", Argv{"gnome-control-center", "privacy"}},
      {"GNOME", "automation", Argv{"gnome-control-center", "privacy"}},
      {"GNOME", "screen_capture", Argv{"gnome-control-center", "privacy"}},
      {"KDE", "notification", Argv{"systemsettings", "kcm_notifications"}},
      {"KDE", "location", fail(std::string(kNoSettingsPage))},
      {"XFCE", "notification", fail(std::string(kNoSettingsPage))},
      {"GNOME", "Location", fail(std::string("Unknown permission: Location"))},
      {"GNOME", "", fail(std::string("Unknown permission: "))},
      {"GNOME", "notification; rm -rf ~", fail(std::string("Unknown permission: notification; rm -rf ~"))},
  };
  for (const auto& c : cases) {
    auto argv = permission_settings_argv(c.desktop, c.permission);
    EXPECT_EQ(argv, c.argv) << c.desktop << " " << c.permission;
  }
}

TEST(PermissionSettings, CommandStartsTheProgramWithoutAShell) {
  auto probe = std::make_shared<FakeProbe>();
  auto spawner = std::make_shared<RecordingSpawner>();
  CommandRegistry registry;
  ASSERT_TRUE(register_permission_commands(registry, {.probe = probe, .spawner = spawner}));
  EXPECT_EQ(*run_command(registry, kOpenPermissionSettings, {{"permission", "notification"}}), nullptr);
  auto unknown = run_command(registry, kOpenPermissionSettings, {{"permission", "camera"}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "Unknown permission: camera");
  EXPECT_EQ(spawner->started, (std::vector<Argv>{{"gnome-control-center", "notifications"}}));
}

TEST(CheckPermissions, AnswersEveryMemberInOrderAndNeverFails) {
  struct Case {
    std::shared_ptr<FakeProbe> probe;
    bool expected;
  } cases[] = {
      {nullptr, false},
      {std::make_shared<FakeProbe>(), false},
      {[] { auto p = std::make_shared<FakeProbe>(); p->granted = true; return p; }(), true},
  };
  for (const auto& c : cases) {
    auto status = check_permissions({.probe = c.probe});
    EXPECT_EQ(status.dump(),
              fmt::format(R"({{"platform":"linux","full_disk_access":{0},"screen_capture":{0},)"
                          R"("accessibility":{0},"automation":{0},"notification":{0},"location":{0}}})",
                          c.expected));
  }
}

TEST(CheckPermissions, SilentNotificationServerCountsAsNotGranted) {
  auto probe = std::make_shared<FakeProbe>();
  probe->granted = true;
  probe->notification_delay = 500ms;
  auto status = check_permissions({.probe = probe, .notification_limit = 50ms});
  EXPECT_EQ(status["notification"], false);
  EXPECT_EQ(status["location"], true);
}

TEST(PermissionAnswer, FilledDroppedAndSilentChannels) {
  {
    std::promise<bool> sender;
    auto answer = sender.get_future();
    sender.set_value(true);
    EXPECT_EQ(wait_for_permission_answer(answer, 50ms), true);
  }
  {
    std::future<bool> answer;
    {
      std::promise<bool> sender;
      answer = sender.get_future();
    }
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for_permission_answer(answer, 10s), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
  {
    std::promise<bool> sender;
    auto answer = sender.get_future();
    EXPECT_EQ(wait_for_permission_answer(answer, 50ms), std::nullopt);
  }
}

TEST(RequestPermissions, AnswersFromTheProbe) {
  for (bool granted : {false, true}) {
    auto probe = std::make_shared<FakeProbe>();
    probe->granted = granted;
    CommandRegistry registry;
    ASSERT_TRUE(register_permission_commands(
        registry, {.probe = probe, .location_reread_delay = 1ms}));
    EXPECT_EQ(*run_command(registry, kRequestNotificationPermission), granted);
    EXPECT_EQ(*run_command(registry, kRequestLocationPermission), granted);
  }
}

}  // namespace
}  // namespace dravnel::commands::settings
