#pragma once
// The Linux answers behind the permission screen (see the README's permission table) and the
// settings program starter, which runs an argument vector through g_spawn_async, never a shell.
#include <string>
#include <utility>

#include "platform/permission_probe.h"

namespace dravnel::platform::linux_desktop {

class DesktopPermissionProbe final : public PermissionProbe {
 public:
  // The bus that carries the location service: the system bus; tests use a private session bus.
  enum class LocationBus { System, Session };
  // `desktop_id` names this application to the location service (its desktop entry's id).
  explicit DesktopPermissionProbe(std::string desktop_id, LocationBus bus = LocationBus::System)
      : desktop_id_(std::move(desktop_id)), location_bus_(bus) {}
  bool home_listable() override;
  bool screen_capture() override;
  bool accessibility() override;
  bool automation() override;
  bool notification_server(std::chrono::milliseconds limit) override;
  bool location_enabled() override;
  bool location_service() override;
  std::unique_ptr<LocationClient> start_location_client() override;
  std::string desktop() override;

 private:
  std::string desktop_id_;
  LocationBus location_bus_;
};

class GSpawner final : public ProgramSpawner {
 public:
  Status spawn(const std::vector<std::string>& argv) override;
};

}  // namespace dravnel::platform::linux_desktop
