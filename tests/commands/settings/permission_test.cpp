/*
 * Drives the permission checks, requests and settings openers with a fake probe and a recording
 * spawner, so no desktop service is asked and no program starts. A test sets the probe's fields,
 * then calls check_permissions directly or runs a command that shares the same probe. Starting a
 * location client can change the probe's answer, so the location test has to check first, request
 * second and count clients last. The timed wait for an answer is tested apart, on real promises
 * and futures.
 */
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

// One granted flag answers the permission queries together, while geoclue separately says whether
// the location service exists. The fields are plain members, so a test sets them before it hands
// the probe to a command.
struct FakeProbe : platform::PermissionProbe {
  bool granted = false;
  bool geoclue = true;
  bool switch_turned_on_by_client = false;  // the user says yes while the client runs
  std::chrono::milliseconds notification_delay{0};
  std::string desktop_name = "GNOME";
  // Held by shared pointer because a client keeps its own reference: its destructor can still
  // count down even if the probe is gone by then.
  std::shared_ptr<std::atomic<int>> clients_running = std::make_shared<std::atomic<int>>(0);
  int clients_started = 0;

  // Counts its own lifetime: the constructor adds one to running and the destructor takes one
  // away, so zero means that no client is still held.
  struct Client : platform::LocationClient {
    std::shared_ptr<std::atomic<int>> running;
    explicit Client(std::shared_ptr<std::atomic<int>> r) : running(std::move(r)) { ++*running; }
    ~Client() override { --*running; }
  };
  bool home_listable() override { return granted; }
  bool screen_capture() override { return granted; }
  bool accessibility() override { return granted; }
  bool automation() override { return granted; }
  // The limit passed in is ignored and the full delay is slept, so a slow server is noticed only
  // if the caller enforces the limit itself.
  bool notification_server(std::chrono::milliseconds) override {
    std::this_thread::sleep_for(notification_delay);
    return granted;
  }
  bool location_enabled() override { return granted; }
  bool location_service() override { return geoclue; }
  std::unique_ptr<platform::LocationClient> start_location_client() override {
    ++clients_started;
    // The flag changes before the client is returned, so a caller that reads location_enabled
    // again afterwards sees the user's yes.
    if (switch_turned_on_by_client) granted = true;
    return std::make_unique<Client>(clients_running);
  }
  std::string desktop() override { return desktop_name; }
};

// Keeps each argument vector in call order and reports success, so a test can compare exactly what
// would have been started.
struct RecordingSpawner : platform::ProgramSpawner {
  std::vector<std::vector<std::string>> started;
  Status spawn(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    return ok();
  }
};

using Argv = std::vector<std::string>;

TEST(PermissionSettings, EachPermissionOpensAFixedProgramPerDesktop) {
  // The desktop may be a colon-separated list, as in ubuntu:GNOME, and the permission name is
  // matched exactly, so Location with a capital is unknown. Text with shell characters is refused
  // like any other unknown name and comes back unchanged in the error. KDE has a page for
  // notification but none for location, and XFCE has none for notification.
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
  // Only the first call reached the spawner: the unknown name was refused before anything was
  // started.
  EXPECT_EQ(spawner->started, (std::vector<Argv>{{"gnome-control-center", "notifications"}}));
}

TEST(CheckPermissions, AnswersEveryMemberInOrderAndNeverFails) {
  // A null probe is a valid input and answers false throughout, the same as a probe that grants
  // nothing.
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
    // Comparing the dumped text pins the order of the members as well as their values. In the
    // format string doubled braces stand for literal ones, and {0} puts the same true or false in
    // six places.
    EXPECT_EQ(status.dump(),
              fmt::format(R"({{"platform":"linux","full_disk_access":{0},"screen_capture":{0},)"
                          R"("accessibility":{0},"automation":{0},"notification":{0},"location":{0}}})",
                          c.expected));
  }
}

TEST(CheckPermissions, SilentNotificationServerCountsAsNotGranted) {
  auto probe = std::make_shared<FakeProbe>();
  probe->granted = true;
  // The server needs 500 ms against a limit of 50 ms, so its answer of true comes too late and
  // notification reads false. Location stays true, which shows that the timeout spoils only the
  // one member.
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
    // The future outlives its promise, so it becomes ready with a broken-promise error instead of
    // a value. The wait has to turn that into nullopt and not let the exception out.
    std::future<bool> answer;
    {
      std::promise<bool> sender;
      answer = sender.get_future();
    }
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for_permission_answer(answer, 10s), std::nullopt);
    // The limit is 10 s, so finishing within 5 s proves that a dropped sender ends the wait at
    // once.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
  {
    // This promise stays alive and unset during the call, so only the 50 ms limit can end the
    // wait.
    std::promise<bool> sender;
    auto answer = sender.get_future();
    EXPECT_EQ(wait_for_permission_answer(answer, 50ms), std::nullopt);
  }
}

TEST(RequestPermissions, AnswersFromTheProbe) {
  for (bool granted : {false, true}) {
    // The location service is present by default, so with granted false the location request goes
    // through a client and still answers false. The 1 ms reread delay keeps that path short.
    auto probe = std::make_shared<FakeProbe>();
    probe->granted = granted;
    CommandRegistry registry;
    ASSERT_TRUE(register_permission_commands(
        registry, {.probe = probe, .location_reread_delay = 1ms}));
    EXPECT_EQ(*run_command(registry, kRequestNotificationPermission), granted);
    EXPECT_EQ(*run_command(registry, kRequestLocationPermission), granted);
  }
}

TEST(LocationPermission, NeedsTheServiceAndTheSwitchAndAsksThroughAClient) {
  // In the third row the service exists and the switch is off, so the check gives false. The
  // request then starts one client, which turns the switch on, and the second reading gives true.
  // In the first row the switch is on but the service is missing, so both answers are false and no
  // client starts.
  struct Case {
    std::string_view name;
    bool geoclue, switch_on, user_agrees;
    bool checked, requested;
    int clients;
  } cases[] = {
      {"no location service", false, true, true, false, false, 0},
      {"service, switch off", true, false, false, false, false, 1},
      {"service, switch off, user agrees", true, false, true, false, true, 1},
      {"service, switch on", true, true, false, true, true, 0},
  };
  for (const auto& c : cases) {
    auto probe = std::make_shared<FakeProbe>();
    probe->geoclue = c.geoclue;
    probe->granted = c.switch_on;
    probe->switch_turned_on_by_client = c.user_agrees;
    // Must come before the request, because a client started there may set granted and change what
    // this check would see.
    EXPECT_EQ(check_permissions({.probe = probe})["location"], c.checked) << c.name;
    CommandRegistry registry;
    ASSERT_TRUE(register_permission_commands(registry, {.probe = probe, .location_reread_delay = 1ms}));
    EXPECT_EQ(*run_command(registry, kRequestLocationPermission), c.requested) << c.name;
    EXPECT_EQ(probe->clients_started, c.clients) << c.name;
    EXPECT_EQ(*probe->clients_running, 0) << c.name << ": the client is released";
  }
}

}  // namespace
}  // namespace dravnel::commands::settings
