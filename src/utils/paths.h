#pragma once
// Where the application keeps its files on Linux. The environment is injectable so the rules can
// be tested without touching the real one.
//
//   home                      $HOME (when non-empty), else the passwd entry of the real user
//   data dir                  $XDG_DATA_HOME (absolute), else ~/.local/share
//   state dir                 $XDG_STATE_HOME (absolute), else ~/.local/state
//   cache dir                 $XDG_CACHE_HOME (absolute), else ~/.cache
//   application data          <data dir>/cn.dravnel
//   log directory             <state dir>/cn.dravnel/logs
//   application cache         <cache dir>/cn.dravnel
//   crash directory           <cache dir>/cn.dravnel/Crashes
//   data root                 ~/.dravnel   (also the agent's home)
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dravnel::paths {

inline constexpr std::string_view kAppIdentifier = "cn.dravnel";
// The data root in the home directory, also the agent's home.
inline constexpr std::string_view kDataRootName = ".dravnel";

struct Environment {
  // Value of an environment variable, nullopt when unset.
  std::function<std::optional<std::string>(std::string_view)> get;
  // Home directory from the user database, nullopt when there is none.
  std::function<std::optional<std::string>()> passwd_home;

  static const Environment& process();
};

std::optional<std::filesystem::path> home_dir(const Environment& env = Environment::process());
std::optional<std::filesystem::path> data_dir(const Environment& env = Environment::process());
std::optional<std::filesystem::path> state_dir(const Environment& env = Environment::process());
std::optional<std::filesystem::path> cache_dir(const Environment& env = Environment::process());

std::optional<std::filesystem::path> app_data_dir(const Environment& env = Environment::process());
std::optional<std::filesystem::path> app_log_dir(const Environment& env = Environment::process());
std::optional<std::filesystem::path> app_cache_dir(const Environment& env = Environment::process());
std::optional<std::filesystem::path> crash_dir(const Environment& env = Environment::process());
// ~/.dravnel
std::optional<std::filesystem::path> data_root(const Environment& env = Environment::process());

// Creates `dir` and its missing parents; the directories it creates get `mode`, an existing
// directory keeps its mode. A mode with group or world write (0777) is narrowed by the umask. A
// data root (kDataRootName) it creates is always 0700.
std::error_code create_private_dirs(const std::filesystem::path& dir, unsigned mode = 0700);

}  // namespace dravnel::paths
