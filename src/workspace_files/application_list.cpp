/*
 * Turns the desktop's handlers for a file into a sorted list without duplicates. Each entry is
 * resolved, skipped if its resolved path was already seen, looked up through info_of and flagged
 * if it is the default. Entries without an icon are also gathered separately.
 */
#include "workspace_files/application_list.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "workspace_files/path_rules.h"

namespace dravnel::workspace_files {
namespace fs = std::filesystem;
namespace {

fs::path resolved_or_given(const fs::path& path) {
  auto resolved = canonical_path(path);
  return resolved ? *resolved : path;
}

}  // namespace

std::string lowercase_name(std::string_view name) {
  // GLib allocates the lowered copy, so it must be released with g_free.
  std::unique_ptr<gchar, decltype(&g_free)> lower(
      g_utf8_strdown(name.data(), gssize(name.size())), &g_free);
  return lower ? std::string(lower.get()) : std::string(name);
}

bool compare_application_entries(const CompatibleApplication& a, const CompatibleApplication& b) {
  if (a.is_default != b.is_default) return a.is_default;
  return lowercase_name(a.name) < lowercase_name(b.name);
}

ApplicationListing list_compatible_applications(const platform::DesktopApplications::Handlers& handlers,
                                                const ApplicationInfoLookup& info_of) {
  std::vector<fs::path> entries = handlers.entries;
  std::optional<fs::path> default_entry = handlers.default_entry;
  if (default_entry) {
    // Compares the paths as given; a default that is another entry's link target is appended here
    // and dropped later as a duplicate.
    if (std::find(entries.begin(), entries.end(), *default_entry) == entries.end())
      entries.push_back(*default_entry);
    default_entry = resolved_or_given(*default_entry);
  }

  ApplicationListing out;
  std::vector<fs::path> seen;
  for (const auto& given : entries) {
    const fs::path entry = resolved_or_given(given);
    if (std::find(seen.begin(), seen.end(), entry) != seen.end()) continue;
    seen.push_back(entry);
    CompatibleApplication application = info_of(entry);
    // Replaces whatever flag the lookup returned. Both sides are resolved, so a default named
    // through a link still matches.
    application.is_default = default_entry && entry == *default_entry;
    // Gathered before the sort, so this list follows the order of the entries, not that of the
    // names.
    if (!application.icon_path) out.without_icon.push_back(entry);
    out.applications.push_back(std::move(application));
  }
  std::stable_sort(out.applications.begin(), out.applications.end(), compare_application_entries);
  return out;
}

OrderedJson to_json(const CompatibleApplication& application) {
  OrderedJson out;
  out["name"] = application.name;
  out["path"] = application.path;
  // The key is present even without an icon, with null as its value.
  out["iconPath"] = application.icon_path ? OrderedJson(*application.icon_path) : OrderedJson(nullptr);
  out["isDefault"] = application.is_default;
  return out;
}

}  // namespace dravnel::workspace_files
