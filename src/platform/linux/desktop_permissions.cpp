#include "platform/linux/desktop_permissions.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include <gio/gio.h>

#include "utils/paths.h"

namespace dravnel::platform::linux_desktop {
namespace {

std::string_view env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

constexpr const char* kGeoClueName = "org.freedesktop.GeoClue2";
constexpr const char* kGeoClueManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kGeoClueManager = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kGeoClueClient = "org.freedesktop.GeoClue2.Client";
// Every call to the location service is bounded, so a missing or stuck service cannot hold
// the command.
constexpr int kLocationCallLimitMs = 1000;
// The accuracy levels are GeoClue's: 8 asks for the exact position.
constexpr guint32 kExactAccuracy = 8;

GDBusConnection* location_bus(DesktopPermissionProbe::LocationBus bus) {
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(
      bus == DesktopPermissionProbe::LocationBus::System ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION,
      nullptr, &error);
  g_clear_error(&error);
  return connection;
}

// One bounded call; the reply, or null on any error. `parameters` may be floating.
GVariant* bounded_call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                       const char* method, GVariant* parameters, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, name, path, interface, method, parameters,
      reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
      kLocationCallLimitMs, nullptr, &error);
  g_clear_error(&error);
  return reply;
}

// A bounded call to the bus itself.
GVariant* bus_daemon_call(GDBusConnection* bus, const char* method, GVariant* parameters,
                          const char* reply_type) {
  return bounded_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      method, parameters, reply_type);
}

bool call_succeeds(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                   GVariant* parameters) {
  GVariant* reply = bounded_call(bus, kGeoClueName, path, interface, method, parameters, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

class GeoClueClient final : public LocationClient {
 public:
  GeoClueClient(GDBusConnection* bus, std::string path) : bus_(bus), path_(std::move(path)) {}
  GeoClueClient(const GeoClueClient&) = delete;
  GeoClueClient& operator=(const GeoClueClient&) = delete;
  ~GeoClueClient() override {
    call_succeeds(bus_, path_.c_str(), kGeoClueClient, "Stop", nullptr);
    call_succeeds(bus_, kGeoClueManagerPath, kGeoClueManager, "DeleteClient",
                  g_variant_new("(o)", path_.c_str()));
    g_object_unref(bus_);
  }

  bool set(const char* property, GVariant* value) {
    return call_succeeds(bus_, path_.c_str(), "org.freedesktop.DBus.Properties", "Set",
                         g_variant_new("(ssv)", kGeoClueClient, property, value));
  }

  // The service answers Start only once the location agent has let the application in, which
  // may wait for the user; the request is sent without waiting for that answer.
  void start() {
    g_dbus_connection_call(bus_, kGeoClueName, path_.c_str(), kGeoClueClient, "Start", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

 private:
  GDBusConnection* bus_;
  std::string path_;
};

}  // namespace

bool DesktopPermissionProbe::home_listable() {
  auto home = paths::home_dir();
  if (!home) return false;
  DIR* dir = ::opendir(home->c_str());
  if (!dir) return false;
  bool readable = ::readdir(dir) != nullptr;
  ::closedir(dir);
  return readable;
}

// Wayland has no check that does not ask: the screen-cast portal asks every time.
bool DesktopPermissionProbe::screen_capture() {
  const auto session = env_text("XDG_SESSION_TYPE");
  if (!session.empty()) return session == "x11";
  return !env_text("DISPLAY").empty() && env_text("WAYLAND_DISPLAY").empty();
}

// The Linux desktop has no per-application trust for assistive access or automation.
bool DesktopPermissionProbe::accessibility() { return true; }
bool DesktopPermissionProbe::automation() { return true; }

bool DesktopPermissionProbe::notification_server(std::chrono::milliseconds limit) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"),
      G_DBUS_CALL_FLAGS_NONE, int(limit.count()), nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// GNOME's location switch; the schema is looked up first because creating settings of a schema
// that is not installed ends the process. Without the schema there is no switch to read.
bool DesktopPermissionProbe::location_enabled() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.location", TRUE);
  if (!schema) return false;
  bool enabled = false;
  if (g_settings_schema_has_key(schema, "enabled")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    enabled = g_settings_get_boolean(settings, "enabled");
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return enabled;
}

bool DesktopPermissionProbe::location_service() {
  GDBusConnection* bus = location_bus(location_bus_);
  if (!bus) return false;
  bool present = false;
  if (GVariant* owner = bus_daemon_call(bus, "NameHasOwner", g_variant_new("(s)", kGeoClueName), "(b)")) {
    g_variant_get(owner, "(b)", &present);
    g_variant_unref(owner);
  }
  if (!present) {
    if (GVariant* names = bus_daemon_call(bus, "ListActivatableNames", nullptr, "(as)")) {
      gsize count = 0;
      GVariant* list = g_variant_get_child_value(names, 0);
      const gchar** items = g_variant_get_strv(list, &count);
      present = std::any_of(items, items + count,
                            [](const gchar* name) { return std::string_view(name) == kGeoClueName; });
      g_free(items);
      g_variant_unref(list);
      g_variant_unref(names);
    }
  }
  g_object_unref(bus);
  return present;
}

std::unique_ptr<LocationClient> DesktopPermissionProbe::start_location_client() {
  GDBusConnection* bus = location_bus(location_bus_);
  if (!bus) return nullptr;
  GVariant* reply = bounded_call(bus, kGeoClueName, kGeoClueManagerPath, kGeoClueManager,
                                 "GetClient", nullptr, "(o)");
  if (!reply) {
    g_object_unref(bus);
    return nullptr;
  }
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  // From here on the client owns the bus reference and releases the service's client however
  // the set-up ends.
  auto client = std::make_unique<GeoClueClient>(bus, path);
  g_variant_unref(reply);
  if (!client->set("DesktopId", g_variant_new_string(desktop_id_.c_str())) ||
      !client->set("RequestedAccuracyLevel", g_variant_new_uint32(kExactAccuracy)))
    return nullptr;
  client->start();
  return client;
}

std::string DesktopPermissionProbe::desktop() { return std::string(env_text("XDG_CURRENT_DESKTOP")); }

Status GSpawner::spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("nothing to start");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &error)) {
    std::string text = error ? error->message : "could not start the settings program";
    g_clear_error(&error);
    return fail(text);
  }
  return ok();
}

}  // namespace dravnel::platform::linux_desktop
