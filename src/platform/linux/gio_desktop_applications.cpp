/*
 * Answers which applications open a file, what an application is called, what its icon looks like
 * and which desktop id its entry file has. Applications travel as paths of desktop entry files:
 * applications_for works out the content type and returns such paths, and the other three methods
 * start again from one path, so callers hold no GLib objects. icon_png hands its drawing to the
 * default main context and waits for the result, while the other methods do their work on the
 * calling thread.
 */
#include "platform/linux/gio_desktop_applications.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <string>

namespace dravnel::platform::linux_desktop {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kApplicationsDirName = "applications";

struct ObjectUnref {
  void operator()(gpointer object) const { if (object) g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

// Yields nothing for an application that has no entry file behind it, since callers know
// applications only by that path. The filename belongs to `info`, so it is copied before the
// caller releases the object.
std::optional<fs::path> entry_file(GAppInfo* info) {
  if (!G_IS_DESKTOP_APP_INFO(info)) return std::nullopt;
  const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
  if (!file) return std::nullopt;
  return fs::path(file);
}

// Asks the file system first; when the query fails, as for a missing file, the guess rests on the
// name alone because no data is passed. A missing "notes.txt" is thus still treated as plain text.
std::string content_type_of(const fs::path& file) {
  GObjectPtr<GFile> gfile(g_file_new_for_path(file.c_str()));
  GObjectPtr<GFileInfo> info(g_file_query_info(gfile.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                               G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (info && g_file_info_get_content_type(info.get())) return g_file_info_get_content_type(info.get());
  std::unique_ptr<char, decltype(&g_free)> guessed(
      g_content_type_guess(file.c_str(), nullptr, 0, nullptr), &g_free);
  return guessed ? guessed.get() : "application/octet-stream";
}

// Resolves symbolic links so that two spellings of one file compare equal. canonical needs an
// existing path, so a missing file or folder gives nullopt.
std::optional<fs::path> resolved_path(const fs::path& path) {
  std::error_code ec;
  auto out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

// The XDG application folders in the order the desktop searches them.
std::vector<fs::path> application_dirs() {
  std::vector<fs::path> dirs{fs::path(g_get_user_data_dir()) / kApplicationsDirName};
  for (const char* const* dir = g_get_system_data_dirs(); *dir; ++dir)
    dirs.push_back(fs::path(*dir) / kApplicationsDirName);
  return dirs;
}

// The theme icons are looked up in: the user's where there is a display, else a private one.
GtkIconTheme* icon_theme() {
  if (gdk_screen_get_default()) return gtk_icon_theme_get_default();
  // Built on the first call without a screen and kept for the life of the process.
  static GtkIconTheme* own = gtk_icon_theme_new();
  return own;
}

// Shared by the waiting caller and the main context. Either may finish first, so the promise must
// live until both have let go.
struct IconJob {
  fs::path entry;
  int size = 0;
  std::promise<std::optional<std::string>> done;
};

std::optional<std::string> draw_icon(const fs::path& entry, int size) {
  GObjectPtr<GDesktopAppInfo> app(g_desktop_app_info_new_from_filename(entry.c_str()));
  if (!app) return std::nullopt;
  GIcon* icon = g_app_info_get_icon(G_APP_INFO(app.get()));  // owned by the app info
  if (!icon) return std::nullopt;
  GObjectPtr<GtkIconInfo> found(
      gtk_icon_theme_lookup_by_gicon(icon_theme(), icon, size, GTK_ICON_LOOKUP_FORCE_SIZE));
  if (!found) return std::nullopt;
  GObjectPtr<GdkPixbuf> image(gtk_icon_info_load_icon(found.get(), nullptr));
  if (!image) return std::nullopt;
  gchar* buffer = nullptr;
  gsize length = 0;
  if (!gdk_pixbuf_save_to_buffer(image.get(), &buffer, &length, "png", nullptr, nullptr))
    return std::nullopt;
  // PNG data contains zero bytes, so the string is built from the length and not up to a
  // terminator.
  std::string png(buffer, length);
  g_free(buffer);
  return png;
}

// Has to run once only: a second set_value on the same promise would throw, and G_SOURCE_REMOVE
// prevents the repeat.
gboolean run_icon_job(gpointer data) {
  auto& job = *static_cast<std::shared_ptr<IconJob>*>(data);
  job->done.set_value(draw_icon(job->entry, job->size));
  return G_SOURCE_REMOVE;
}

// Deletes the heap-held shared_ptr, not the job itself, which lives on while icon_png still holds
// its own pointer.
void free_icon_job(gpointer data) { delete static_cast<std::shared_ptr<IconJob>*>(data); }

}  // namespace

DesktopApplications::Handlers GioDesktopApplications::applications_for(const fs::path& file) {
  Handlers out;
  const std::string type = content_type_of(file);
  // The default is looked up separately, so its entry can appear in `entries` as well. It stays
  // unset when the type has no default.
  GObjectPtr<GAppInfo> default_app(g_app_info_get_default_for_type(type.c_str(), FALSE));
  if (default_app) out.default_entry = entry_file(default_app.get());
  GList* all = g_app_info_get_all_for_type(type.c_str());
  for (GList* item = all; item; item = item->next) {
    if (auto path = entry_file(G_APP_INFO(item->data))) out.entries.push_back(std::move(*path));
  }
  // The list and a reference to each application in it belong to this method; the paths were
  // copied out above.
  g_list_free_full(all, g_object_unref);
  return out;
}

std::optional<std::string> GioDesktopApplications::display_name(const fs::path& entry) {
  GObjectPtr<GDesktopAppInfo> app(g_desktop_app_info_new_from_filename(entry.c_str()));
  if (!app) return std::nullopt;
  const char* name = g_app_info_get_display_name(G_APP_INFO(app.get()));
  if (!name || !*name) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> GioDesktopApplications::icon_png(const fs::path& entry, int size) {
  auto job = std::make_shared<IconJob>();
  job->entry = entry;
  job->size = size;
  auto drawn = job->done.get_future();
  // The context gets its own heap-held shared_ptr, which free_icon_job deletes once the source is
  // done.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT_IDLE, run_icon_job,
                             new std::shared_ptr<IconJob>(job), free_icon_job);
  // On a timeout the queued job is not cancelled: it can still draw later and set a promise nobody
  // reads. nullopt therefore means either no icon or no answer in time.
  if (drawn.wait_for(kIconDrawWait) != std::future_status::ready) return std::nullopt;
  return drawn.get();
}

// Derives the id from the entry's place below an application folder, then checks it by lookup.
// With the root /usr/share/applications, the entry kde/viewer.desktop becomes
// "kde-viewer.desktop".
std::optional<std::string> GioDesktopApplications::installed_id(const fs::path& entry) {
  const auto wanted = resolved_path(entry);
  if (!wanted) return std::nullopt;
  for (const auto& dir : application_dirs()) {
    const auto root = resolved_path(dir);
    if (!root) continue;
    const fs::path relative = wanted->lexically_relative(*root);
    // An empty result or a leading ".." means the entry lies outside this folder.
    if (relative.empty() || *relative.begin() == "..") continue;
    // Desktop ids name entries in subfolders with "-" for each "/".
    std::string id = relative.native();
    for (char& c : id)
      if (c == '/') c = '-';
    GObjectPtr<GDesktopAppInfo> app(g_desktop_app_info_new(id.c_str()));
    if (!app) continue;
    const char* file = g_desktop_app_info_get_filename(app.get());
    // An entry with the same id in a folder searched earlier hides this one, so the id counts only
    // if the lookup leads back to the wanted file.
    if (file && resolved_path(file) == wanted) return id;
  }
  return std::nullopt;
}

}  // namespace dravnel::platform::linux_desktop
