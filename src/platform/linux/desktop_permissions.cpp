#include "platform/linux/desktop_permissions.h"

#include <dirent.h>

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
