/*
 * Opens URLs, files and folders with desktop applications and shows items in the file manager.
 * Requests take one of three routes: GIO's default handler, a named installed application, or a
 * D-Bus call to the file manager or portal. The D-Bus helpers report only true or false, and on
 * false the caller falls back to a default launch. open_path without an application and
 * open_with_chooser first pass check_default_open, because both can end at a default handler.
 */
#include "platform/linux/gio_opener.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>

namespace dravnel::platform::linux_desktop {
namespace {

// The calls are synchronous, so a service that does not answer holds the caller this long before
// the fallback starts.
constexpr int kDbusTimeoutMs = 5000;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
// Takes ownership of the error and frees it on return, so callers must not touch it afterwards.
// Null is accepted and gives a generic text.
std::string take_error(GError* error) {
  std::unique_ptr<GError, ErrorFree> owned(error);
  return owned ? std::string(owned->message) : std::string("unknown error");
}

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFree>;

std::string file_uri(const std::filesystem::path& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GString_ uri(g_file_get_uri(file.get()));
  return uri.get();
}

// Ignores ASCII case, so "Run.DESKTOP" matches from its fourth character on. The length check
// keeps the pointer from starting before the name.
bool ends_with_desktop(const std::string& name) {
  constexpr std::string_view suffix = ".desktop";
  if (name.size() < suffix.size()) return false;
  return g_ascii_strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.data()) == 0;
}

// Content types a default handler would run rather than show.
constexpr std::array<const char*, 4> kLaunchedTypes = {
    "application/x-desktop", "application/x-executable", "application/x-sharedlib",
    "application/x-pie-executable"};

// Judges by content type, which catches a program whose name and mode give nothing away. An
// unreadable type counts as not launched, leaving the decision to the other checks in
// check_default_open.
bool is_launched_type(const std::filesystem::path& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                               G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (!info) return false;
  const char* type = g_file_info_get_content_type(info.get());
  if (!type) return false;
  // Also matches types the MIME database lists as subtypes of these.
  for (const char* launched : kLaunchedTypes)
    if (g_content_type_is_a(type, launched)) return true;
  return false;
}

// The session bus; null where there is none.
GObjectPtr<GDBusConnection> session_bus() {
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  g_clear_error(&error);
  return bus;
}

// Asks the file manager to show `uri` (ShowFolders or ShowItems); false when none answers.
bool ask_file_manager(const char* method, const std::string& uri) {
  auto bus = session_bus();
  if (!bus) return false;
  GError* error = nullptr;
  // "^as" reads a null-terminated array, hence the trailing nullptr.
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", method, g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kDbusTimeoutMs, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// The desktop portal's "open with" chooser; false when there is no portal to ask.
bool ask_portal_chooser(const std::filesystem::path& path) {
  auto bus = session_bus();
  if (!bus) return false;
  GError* error = nullptr;
  // O_PATH only names the file and needs no read permission on it; O_CLOEXEC keeps the descriptor
  // out of started programs. The bus is checked earlier, so that exit has no descriptor to close.
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new_from_array(&fd, 1));  // takes the descriptor
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // "ask" requests the chooser even where a default application is set.
  g_variant_builder_add(&options, "{sv}", "ask", g_variant_new_boolean(TRUE));
  // The "h" value 0 is an index into `fds`, not a descriptor number. The reply only carries a
  // request handle, so true means the portal took the request, not that the user picked an
  // application.
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.OpenURI", "OpenFile", g_variant_new("(sha{sv})", "", 0, &options),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kDbusTimeoutMs, fds.get(), nullptr, nullptr,
      &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

Status launch_default(const std::filesystem::path& path) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(file_uri(path).c_str(), nullptr, &error))
    return fail(take_error(error));
  return ok();
}

}  // namespace

Status check_default_open(const std::filesystem::path& path) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // Folders must leave before the mode test: their execute bits mean search permission, so a 0755
  // folder would otherwise be refused.
  if (exists && S_ISDIR(st.st_mode)) return ok();
  // Any of the three execute bits is enough: 0644 & 0111 is 0, while 0744 & 0111 is 0100 and
  // refused. stat follows links, so this is the target's mode.
  const bool executable = exists && (st.st_mode & 0111) != 0;
  std::error_code ec;
  // The resolved name catches a link such as "notes.txt" that points to "run.desktop".
  // weakly_canonical also accepts a path whose last parts do not exist.
  const auto resolved = std::filesystem::weakly_canonical(path, ec);
  if (executable || ends_with_desktop(path.filename().native()) ||
      (!ec && ends_with_desktop(resolved.filename().native())) || is_launched_type(path)) {
    return fail(std::string(kDefaultOpenRefused));
  }
  return ok();
}

Status GioOpener::open_url(std::string_view url) {
  GError* error = nullptr;
  // The view need not end in a zero byte, so it is copied into a string for the C call.
  if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error))
    return fail(take_error(error));
  return ok();
}

Status GioOpener::open_path(const std::filesystem::path& path, std::string_view with) {
  if (with.empty()) {
    TRY(check_default_open(path));
    return launch_default(path);
  }
  std::string id(with);
  // Only a bare desktop id is looked up. One with a slash, such as "/tmp/x.desktop", leaves `app`
  // null and is reported as an unknown application.
  GObjectPtr<GDesktopAppInfo> app(
      id.find('/') == std::string::npos ? g_desktop_app_info_new(id.c_str()) : nullptr);
  if (!app) return fail(std::string(kUnknownApplication) + id);
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  // A one-element list on the stack that borrows `file`; neither may be freed through the list.
  GList files{file.get(), nullptr, nullptr};
  GError* error = nullptr;
  if (!g_app_info_launch(G_APP_INFO(app.get()), &files, nullptr, &error)) return fail(take_error(error));
  return ok();
}

// Without the service the item itself is not selected: for "/srv/docs/a.txt" the fallback just
// opens "/srv/docs".
Status GioOpener::reveal(const std::filesystem::path& path) {
  if (ask_file_manager("ShowItems", file_uri(path))) return ok();
  // No file manager service: open the folder that holds the item.
  return launch_default(path.parent_path());
}

Status GioOpener::show_folder(const std::filesystem::path& dir) {
  if (ask_file_manager("ShowFolders", file_uri(dir))) return ok();
  return launch_default(dir);
}

Status GioOpener::open_with_chooser(const std::filesystem::path& path) {
  // Runs before the portal is asked, so a refused file reaches neither the chooser nor the
  // fallback.
  TRY(check_default_open(path));
  if (ask_portal_chooser(path)) return ok();
  return launch_default(path);
}

}  // namespace dravnel::platform::linux_desktop
