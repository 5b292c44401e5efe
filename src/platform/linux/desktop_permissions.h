#pragma once
// The Linux answers behind the permission screen (see the README's permission table) and the
// settings program starter, which runs an argument vector through g_spawn_async, never a shell.
#include "platform/permission_probe.h"

namespace dravnel::platform::linux_desktop {

class DesktopPermissionProbe final : public PermissionProbe {
 public:
  bool home_listable() override;
  bool screen_capture() override;
  bool accessibility() override;
  bool automation() override;
  bool notification_server(std::chrono::milliseconds limit) override;
  bool location_enabled() override;
  std::string desktop() override;
};

class GSpawner final : public ProgramSpawner {
 public:
  Status spawn(const std::vector<std::string>& argv) override;
};

}  // namespace dravnel::platform::linux_desktop
