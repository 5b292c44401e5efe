#pragma once
// The permission screen's commands:
//   check_permissions (inline)               the PermissionStatus object; never fails
//   request_notification_permission (inline) true when a notification server answers (Linux has
//                                            no prompt, so nothing waits for the user)
//   request_location_permission (spawned)    true when the location service is there and switched
//                                            on; otherwise it starts a location client (the
//                                            desktop's location agent may ask the user), reads
//                                            again after a short pause and releases the client
//   open_permission_settings {permission}    starts the desktop's settings program on its page
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/registry.h"
#include "platform/permission_probe.h"

namespace dravnel::commands::settings {

inline constexpr std::string_view kCheckPermissions = "check_permissions";
inline constexpr std::string_view kRequestNotificationPermission = "request_notification_permission";
inline constexpr std::string_view kRequestLocationPermission = "request_location_permission";
inline constexpr std::string_view kOpenPermissionSettings = "open_permission_settings";

inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::string_view kUnknownPermission = "Unknown permission: {}";
inline constexpr std::string_view kNoSettingsPage =
    "No settings page for this permission on this desktop";
inline constexpr std::string_view kPermissionsUnavailable = "permission checks are not available";

inline constexpr auto kNotificationAnswerLimit = std::chrono::seconds(2);
inline constexpr auto kLocationRereadDelay = std::chrono::milliseconds(500);

struct PermissionCommandDeps {
  std::shared_ptr<platform::PermissionProbe> probe;      // null: every check is false
  std::shared_ptr<platform::ProgramSpawner> spawner;     // null: settings cannot be opened
  std::chrono::milliseconds location_reread_delay = kLocationRereadDelay;
  std::chrono::milliseconds notification_limit = kNotificationAnswerLimit;
};

// Waits for a one-shot answer until now + `limit` on the monotonic clock; none on time-out or
// when the sender is gone without answering.
std::optional<bool> wait_for_permission_answer(std::future<bool>& answer,
                                               std::chrono::milliseconds limit);

// The settings program for `permission` on `desktop` (a XDG_CURRENT_DESKTOP value, ":"-separated):
// an argument vector; "Unknown permission: …" for a name outside the six (exact match), and
// kNoSettingsPage where the desktop has no page for it.
Result<std::vector<std::string>> permission_settings_argv(std::string_view desktop,
                                                          std::string_view permission);

// The PermissionStatus object, members in their fixed order.
OrderedJson check_permissions(const PermissionCommandDeps& deps);

Status register_permission_commands(CommandRegistry& registry, PermissionCommandDeps deps);

}  // namespace dravnel::commands::settings
