#pragma once
// The desktop checks behind the permission screen, and the starter of the desktop's settings
// program. Linux has no per-application privacy permissions, so each check is the closest thing
// the desktop offers (see the README's permission table); tests use fakes.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "utils/result.h"

namespace dravnel::platform {

// A running location client of this application; destroying it stops and releases the client.
class LocationClient {
 public:
  virtual ~LocationClient() = default;
};

class PermissionProbe {
 public:
  virtual ~PermissionProbe() = default;
  // The home directory can be listed.
  virtual bool home_listable() = 0;
  // The screen can be captured without asking: an X11 session.
  virtual bool screen_capture() = 0;
  virtual bool accessibility() = 0;
  virtual bool automation() = 0;
  // A notification server answers GetServerInformation within `limit`.
  virtual bool notification_server(std::chrono::milliseconds limit) = 0;
  // The desktop's location services are switched on.
  virtual bool location_enabled() = 0;
  // The location service (GeoClue) is on the bus: its name has an owner or can be activated.
  virtual bool location_service() = 0;
  // Starts a location client for this application, which lets the desktop's location agent ask
  // the user; null when no client could be started.
  virtual std::unique_ptr<LocationClient> start_location_client() = 0;
  // The name of the running desktop (XDG_CURRENT_DESKTOP), "" when unknown.
  virtual std::string desktop() = 0;
};

// Starts a program from its argument vector, without a shell, and does not wait for it.
class ProgramSpawner {
 public:
  virtual ~ProgramSpawner() = default;
  virtual Status spawn(const std::vector<std::string>& argv) = 0;
};

}  // namespace dravnel::platform
