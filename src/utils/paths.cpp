#include "utils/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace dravnel::paths {

namespace {

std::optional<std::string> process_env(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> process_passwd_home() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir || found->pw_dir[0] == '\0') return std::nullopt;
    return std::string(found->pw_dir);
  }
}

// An XDG base directory variable counts only when it holds an absolute path; a relative value is
// invalid and ignored.
std::optional<std::filesystem::path> xdg_dir(const Environment& env, std::string_view variable,
                                             std::string_view home_relative) {
  if (auto value = env.get(variable); value && !value->empty() && value->front() == '/') {
    return std::filesystem::path(*value);
  }
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  return *home / home_relative;
}

std::optional<std::filesystem::path> join(std::optional<std::filesystem::path> base,
                                          std::string_view a, std::string_view b = {}) {
  if (!base) return std::nullopt;
  auto out = *base / a;
  if (!b.empty()) out /= b;
  return out;
}

}  // namespace

const Environment& Environment::process() {
  static const Environment environment{process_env, process_passwd_home};
  return environment;
}

std::optional<std::filesystem::path> home_dir(const Environment& env) {
  if (auto home = env.get("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  if (auto home = env.passwd_home(); home && !home->empty()) return std::filesystem::path(*home);
  return std::nullopt;
}

std::optional<std::filesystem::path> data_dir(const Environment& env) {
  return xdg_dir(env, "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> state_dir(const Environment& env) {
  return xdg_dir(env, "XDG_STATE_HOME", ".local/state");
}

std::optional<std::filesystem::path> cache_dir(const Environment& env) {
  return xdg_dir(env, "XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> app_data_dir(const Environment& env) {
  return join(data_dir(env), kAppIdentifier);
}

std::optional<std::filesystem::path> app_log_dir(const Environment& env) {
  return join(state_dir(env), kAppIdentifier, "logs");
}

std::optional<std::filesystem::path> app_cache_dir(const Environment& env) {
  return join(cache_dir(env), kAppIdentifier);
}

std::optional<std::filesystem::path> crash_dir(const Environment& env) {
  return join(app_cache_dir(env), "Crashes");
}

std::optional<std::filesystem::path> data_root(const Environment& env) {
  return join(home_dir(env), kDataRootName);
}

std::error_code create_private_dirs(const std::filesystem::path& dir, unsigned mode) {
  if (dir.empty()) return std::make_error_code(std::errc::invalid_argument);
  // Walk from the root down so that every directory this call creates gets `mode` exactly
  // (mkdir alone would leave it narrowed by the process umask). A mode that lets the group or
  // others write is a request "before the umask": mkdir alone, so the user's umask decides and the
  // default one leaves nothing writable by others.
  // The data root holds the agent's configuration and the Skills it loads: it is created private
  // whoever creates it, also as the missing parent of a folder asked for before the umask.
  std::filesystem::path current;
  for (const auto& part : dir.lexically_normal()) {
    if (part.empty()) continue;
    current /= part;
    if (part == "/" || part == "." || part == "..") continue;
    const unsigned part_mode = part == kDataRootName ? 0700 : mode;
    const bool before_umask = (part_mode & 0022) != 0;
    if (::mkdir(current.c_str(), static_cast<mode_t>(part_mode)) == 0) {
      if (!before_umask && ::chmod(current.c_str(), static_cast<mode_t>(part_mode)) != 0) {
        return std::error_code(errno, std::system_category());
      }
      continue;
    }
    const int error = errno;
    if (error != EEXIST) return std::error_code(error, std::system_category());
    struct stat info {};
    if (::stat(current.c_str(), &info) != 0) return std::error_code(errno, std::system_category());
    if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

}  // namespace dravnel::paths
