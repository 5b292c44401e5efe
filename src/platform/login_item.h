#pragma once
// Starting the application when the user logs in. On Linux this is an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/cn.dravnel.desktop (XDG_CONFIG_HOME defaults to ~/.config), that
// the desktop session reads at login. The application's own commands and the page's login-item
// extension both use this one implementation.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "utils/paths.h"
#include "utils/result.h"

namespace dravnel::platform {

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual Status enable() = 0;
  // Removing an entry that does not exist succeeds.
  virtual Status disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

inline constexpr std::string_view kAutostartFileName = "cn.dravnel.desktop";

// The executable the entry starts: $APPIMAGE when the application runs from one, else the
// resolved /proc/self/exe.
Result<std::filesystem::path> current_executable(const paths::Environment& env = paths::Environment::process());

// The Exec value for `program`: the path in double quotes with `"`, `` ` ``, `$` and `\` escaped
// by a backslash, then `\` doubled again for the string value and `%` written as `%%`. A path
// holding a line break or another control character cannot be written and fails.
Result<std::string> desktop_exec_value(const std::filesystem::path& program);

class XdgAutostart final : public LoginItem {
 public:
  // `executable` answers the program the entry should start; tests pass a fixed one.
  explicit XdgAutostart(paths::Environment env = paths::Environment::process(),
                        std::function<Result<std::filesystem::path>()> executable = {});

  // $XDG_CONFIG_HOME/autostart/cn.dravnel.desktop; nullopt without a home.
  std::optional<std::filesystem::path> entry_path() const;

  // Writes the entry through a temporary file and a rename, so a reader never sees half of it.
  Status enable() override;
  Status disable() override;
  // The entry exists, is not hidden (`Hidden=true`), not switched off
  // (`X-GNOME-Autostart-enabled=false`) and starts this executable: an application that was moved
  // reads as not enabled, so the settings page enables it again at its new place.
  Result<bool> is_enabled() override;

 private:
  Result<std::string> entry_text() const;
  paths::Environment env_;
  std::function<Result<std::filesystem::path>()> executable_;
};

}  // namespace dravnel::platform
