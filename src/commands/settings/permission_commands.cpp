/*
 * Answers the permission screen: it reads permission states through a probe, prompts for location
 * by keeping a client up for a moment, and maps a permission name to the desktop's settings
 * program. The four handlers share one constant copy of the dependencies. Without a probe the
 * checks come out false, and the notification check is the one that runs on a separate thread with
 * a time limit.
 */
#include "commands/settings/permission_commands.h"

#include <array>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace dravnel::commands::settings {
namespace {

constexpr std::array<std::string_view, 6> kPermissions = {
    "notification", "full_disk_access", "location", "accessibility", "automation", "screen_capture"};

// Compares whole items of the ":"-separated list, case included: "ubuntu:GNOME" fails on "ubuntu",
// drops seven characters and then matches "GNOME", while "GNOME-Classic" alone does not match.
bool desktop_is(std::string_view desktops, std::string_view name) {
  while (!desktops.empty()) {
    auto colon = desktops.find(':');
    // Without a colon the count is npos and substr takes all that is left, so the last item is
    // compared before the loop ends.
    auto item = desktops.substr(0, colon);
    if (item == name) return true;
    if (colon == std::string_view::npos) break;
    desktops.remove_prefix(colon + 1);
  }
  return false;
}

// The notification check runs on a thread of its own, so a D-Bus peer that never answers costs
// the caller the time limit and no more.
bool notification_answer(const PermissionCommandDeps& deps) {
  if (!deps.probe) return false;
  std::promise<bool> promise;
  auto answer = promise.get_future();
  // The detached thread can outlive this call after a time-out, so it owns all it uses: its own
  // reference to the probe, a copy of the limit and the promise. Capturing deps by reference would
  // leave it reading a dead object.
  std::thread([probe = deps.probe, limit = deps.notification_limit,
               promise = std::move(promise)]() mutable {
    promise.set_value(probe->notification_server(limit));
  }).detach();
  // A time-out reads the same as a "no" from the server.
  return wait_for_permission_answer(answer, deps.notification_limit).value_or(false);
}

// Location counts as granted when the location service is on the bus and the desktop's switch
// is on.
bool location_granted(platform::PermissionProbe& probe) {
  return probe.location_enabled() && probe.location_service();
}

bool request_location(const PermissionCommandDeps& deps) {
  auto& probe = deps.probe;
  if (!probe || !probe->location_service()) return false;  // nobody to ask
  if (probe->location_enabled()) return true;
  // The client stays up for the pause, so the desktop's location agent can ask the user; the
  // page reads the state again later through check_permissions.
  auto client = probe->start_location_client();
  // Blocks the calling thread for the whole delay, which is why the command is registered as
  // spawned, unlike the other three.
  std::this_thread::sleep_for(deps.location_reread_delay);
  // Both states are read afresh, since the user may have changed them during the pause. The client
  // is a local, so it is let go after this result is computed.
  return location_granted(*probe);
}

}  // namespace

std::optional<bool> wait_for_permission_answer(std::future<bool>& answer,
                                               std::chrono::milliseconds limit) {
  // Waiting on a future without shared state is undefined, and get() below leaves the future in
  // that condition, so a second call after an answer returns none here.
  if (!answer.valid()) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // After a time-out the future is still valid and can be waited on again. A limit of zero only
  // looks whether the answer is already there.
  if (answer.wait_until(deadline) != std::future_status::ready) return std::nullopt;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the sender went away without answering
  }
}

Result<std::vector<std::string>> permission_settings_argv(std::string_view desktop,
                                                          std::string_view permission) {
  // The name is tested before the desktop, so an unknown permission gives the same error on any
  // desktop.
  if (std::find(kPermissions.begin(), kPermissions.end(), permission) == kPermissions.end())
    return fail(fmt::format(fmt::runtime(kUnknownPermission), permission));
  if (desktop_is(desktop, "GNOME") || desktop_is(desktop, "Unity")) {
    // The three names not spelled out here (full_disk_access, automation, screen_capture) share
    // the "privacy" page. On "ubuntu:GNOME", "location" gives {"gnome-control-center",
    // "location"}.
    std::string page = permission == "notification"    ? "notifications"
                       : permission == "location"      ? "location"
                       : permission == "accessibility" ? "universal-access"
                                                       : "privacy";
    return std::vector<std::string>{"gnome-control-center", page};
  }
  // Other known permissions on KDE fall through to the kNoSettingsPage failure.
  if (desktop_is(desktop, "KDE")) {
    if (permission == "notification") return std::vector<std::string>{"systemsettings", "kcm_notifications"};
    if (permission == "accessibility") return std::vector<std::string>{"systemsettings", "kcm_access"};
  }
  return fail(std::string(kNoSettingsPage));
}

OrderedJson check_permissions(const PermissionCommandDeps& deps) {
  const auto& probe = deps.probe;
  OrderedJson out = OrderedJson::object();
  out["platform"] = kPlatform;
  // The pointer test comes first in each of these, so a null probe yields false without being
  // called. The order of the assignments is the order of the members in the answer.
  out["full_disk_access"] = probe && probe->home_listable();
  out["screen_capture"] = probe && probe->screen_capture();
  out["accessibility"] = probe && probe->accessibility();
  out["automation"] = probe && probe->automation();
  out["notification"] = notification_answer(deps);
  out["location"] = probe && location_granted(*probe);
  return out;
}

Status register_permission_commands(CommandRegistry& registry, PermissionCommandDeps deps) {
  auto shared = std::make_shared<const PermissionCommandDeps>(std::move(deps));
  TRY(registry.add(std::string(kCheckPermissions), RunMode::Inline,
                   [shared](const CommandRequest&) -> CommandResult {
                     return check_permissions(*shared);
                   }));
  TRY(registry.add(std::string(kRequestNotificationPermission), RunMode::Inline,
                   [shared](const CommandRequest&) -> CommandResult {
                     return OrderedJson(notification_answer(*shared));
                   }));
  TRY(registry.add(std::string(kRequestLocationPermission), RunMode::Spawned,
                   [shared](const CommandRequest&) -> CommandResult {
                     return OrderedJson(request_location(*shared));
                   }));
  return registry.add(std::string(kOpenPermissionSettings), RunMode::Inline,
                      [shared](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        auto permission = TRY(args.get<std::string>("permission"));
                        // Without a probe the desktop is empty and matches nothing, so a known
                        // permission ends in kNoSettingsPage. The spawner is tested later, so its
                        // absence is reported only when there was a page to open.
                        const std::string desktop = shared->probe ? shared->probe->desktop() : "";
                        auto argv = TRY(permission_settings_argv(desktop, permission));
                        if (!shared->spawner) return fail(std::string(kPermissionsUnavailable));
                        TRY(shared->spawner->spawn(argv));
                        return OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::settings
