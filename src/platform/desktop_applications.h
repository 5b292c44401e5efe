#pragma once
// The desktop's installed applications (desktop entries in the XDG application folders): which
// can open a file, their names and icons. An application is named by the path of its .desktop
// file; only entries the desktop itself would launch under their id count as installed.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dravnel::platform {

class DesktopApplications {
 public:
  virtual ~DesktopApplications() = default;

  struct Handlers {
    std::vector<std::filesystem::path> entries;  // .desktop files, in the desktop's order
    std::optional<std::filesystem::path> default_entry;
  };
  // The applications for the file's content type and the default one for it.
  virtual Handlers applications_for(const std::filesystem::path& file) = 0;

  // The entry's display name; nullopt when it has none or cannot be loaded.
  virtual std::optional<std::string> display_name(const std::filesystem::path& entry) = 0;

  // The entry's icon drawn at `size` × `size` pixels, as PNG bytes; nullopt when there is none.
  // May take long (drawing, theme lookup): callers run it on the blocking pool.
  virtual std::optional<std::string> icon_png(const std::filesystem::path& entry, int size) = 0;

  // The desktop id under which the canonical `entry` is installed: looking that id up in the
  // XDG application folders finds this very file. nullopt for any other file.
  virtual std::optional<std::string> installed_id(const std::filesystem::path& entry) = 0;
};

}  // namespace dravnel::platform
