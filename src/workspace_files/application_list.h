#pragma once
// The "open with" list of an artifact: the applications the desktop offers for it, each once,
// the default one first and flagged, the rest by name.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_applications.h"
#include "utils/json.h"

namespace dravnel::workspace_files {

struct CompatibleApplication {
  std::string name;
  std::string path;  // the canonical desktop entry, as text
  std::optional<std::string> icon_path;
  bool is_default = false;
};

// Name and icon of one application (the cache's view); `path` is the canonical entry as text.
using ApplicationInfoLookup = std::function<CompatibleApplication(const std::filesystem::path& entry)>;

// Full Unicode lower-casing (not case folding), as used to order names.
std::string lowercase_name(std::string_view name);

// The default application before all others; otherwise by lower-cased name as bytes.
bool compare_application_entries(const CompatibleApplication& a, const CompatibleApplication& b);

struct ApplicationListing {
  std::vector<CompatibleApplication> applications;
  std::vector<std::filesystem::path> without_icon;  // in list order, for the background loader
};

// A default missing from `handlers.entries` is appended; every path is resolved where it can be
// and listed once (first occurrence); the list is sorted stably with compare_application_entries.
ApplicationListing list_compatible_applications(const platform::DesktopApplications::Handlers& handlers,
                                                const ApplicationInfoLookup& info_of);

// {name, path, iconPath, isDefault}
OrderedJson to_json(const CompatibleApplication& application);

}  // namespace dravnel::workspace_files
