#include "platform/linux/gio_opener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>
#include <string>

namespace dravnel::platform::linux_desktop {
namespace {

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
std::string take_error(GError* error) {
  std::unique_ptr<GError, ErrorFree> owned(error);
  return owned ? std::string(owned->message) : std::string("unknown error");
}

}  // namespace

Status GioOpener::open_url(std::string_view url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error))
    return fail(take_error(error));
  return ok();
}

Status GioOpener::open_path(const std::filesystem::path& path, std::string_view with) {
  GError* error = nullptr;
  GFile* file = g_file_new_for_path(path.c_str());
  gboolean launched = FALSE;
  if (with.empty()) {
    char* uri = g_file_get_uri(file);
    launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
  } else {
    std::string id(with);
    GDesktopAppInfo* app = id.find('/') == std::string::npos ? g_desktop_app_info_new(id.c_str()) : nullptr;
    if (!app) {
      g_object_unref(file);
      return fail(std::string(kUnknownApplication) + id);
    }
    GList files{file, nullptr, nullptr};
    launched = g_app_info_launch(G_APP_INFO(app), &files, nullptr, &error);
    g_object_unref(app);
  }
  g_object_unref(file);
  if (!launched) return fail(take_error(error));
  return ok();
}

Status GioOpener::reveal(const std::filesystem::path& path) {
  GError* error = nullptr;
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    const char* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      g_free(uri);
      return ok();
    }
  }
  if (error) g_clear_error(&error);
  g_free(uri);
  // No file manager service: open the folder that holds the item.
  return open_path(path.parent_path(), {});
}

}  // namespace dravnel::platform::linux_desktop
