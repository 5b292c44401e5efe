/*
 * Finds the display name and icon path of an application, answering from the shared in-memory map
 * when it can. Otherwise the name and icon are worked out with no lock held, so slow desktop calls
 * and file writes do not block other lookups. The result is then merged into the map under the
 * exclusive lock, since another thread may have filled the same entry meanwhile.
 */
#include "commands/files/application_info.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>

#include "utils/text.h"
#include "workspace_files/icon_cache.h"
#include "workspace_files/path_rules.h"

namespace dravnel::commands::files {
namespace fs = std::filesystem;
namespace wf = workspace_files;
namespace {

// Returns a copy, because the entry may be overwritten as soon as the shared lock is released.
std::optional<ApplicationInfo> cached(ArtifactApplicationCache::Applications& applications,
                                      const std::string& key) {
  std::shared_lock lock(applications.mutex);
  auto it = applications.by_path.find(key);
  if (it == applications.by_path.end()) return std::nullopt;
  return it->second;
}

std::string name_of(const fs::path& application, const std::optional<ApplicationInfo>& known,
                    platform::DesktopApplications& desktop) {
  if (known) return known->name;
  if (auto name = desktop.display_name(application)) return utf8_lossy(*name);
  // The file name without its extension, so "Foo.app" gives "Foo"; an empty or non-UTF-8 stem gets
  // the fallback name.
  const std::string stem = application.stem().native();
  if (!stem.empty() && is_valid_utf8(stem)) return stem;
  return std::string(kFallbackApplicationName);
}

// Draws the icon and stores it as `icon_file`; true when the file is there afterwards.
bool make_icon(const fs::path& application, const fs::path& icon_file,
               platform::DesktopApplications& desktop) {
  auto png = desktop.icon_png(application, kApplicationIconSize);
  if (!png || png->empty()) return false;
  std::error_code ec;
  fs::create_directories(icon_file.parent_path(), ec);
  if (ec) return false;
  // A failed write still counts as success if the file exists, for instance because a concurrent
  // call stored it first.
  if (!wf::write_file_atomically(icon_file, *png)) return wf::names_regular_file(icon_file);
  return true;
}

}  // namespace

ApplicationInfo load_application_info(ArtifactApplicationCache& cache, const fs::path& application,
                                      bool want_icon, platform::DesktopApplications& desktop) {
  auto resolved = wf::canonical_path(application);
  // A path that cannot be resolved is used as given, so it is cached under its own spelling.
  const fs::path path = resolved ? *resolved : application;
  const std::string key = utf8_lossy(path.native());
  auto& applications = *cache.applications;

  const auto known = cached(applications, key);
  // An entry without an icon is enough unless one is wanted; then the work is repeated, so an icon
  // that failed earlier is tried again.
  if (known && (!want_icon || known->icon_path)) return *known;

  ApplicationInfo info{name_of(path, known, desktop), key, std::nullopt};
  const auto icon_file = cache.icon_dir ? wf::icon_cache_file_name(*cache.icon_dir, path) : std::nullopt;
  if (icon_file) {
    // An icon file already on disk is reported even when none was asked for; drawing happens only
    // on request.
    if (wf::names_regular_file(*icon_file) || (want_icon && make_icon(path, *icon_file, desktop)))
      info.icon_path = utf8_lossy(icon_file->native());
  }

  std::unique_lock lock(applications.mutex);
  auto [it, inserted] = applications.by_path.try_emplace(key, info);
  if (!inserted) {
    // An entry with an icon wins over this result, so a lookup that found none cannot erase it.
    if (it->second.icon_path) return it->second;
    it->second = info;
  }
  return info;
}

}  // namespace dravnel::commands::files
