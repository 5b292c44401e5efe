/*
 * Builds the functions through which the extensions ask the capability tables for a decision. Each
 * one passes its question on to the tables, or refuses with the matching text when there are none,
 * so missing tables never widen access.
 */
#include "app/shell/extensions/scopes.h"

#include <string>

#include "config/capabilities.h"

namespace dravnel::app::shell {
namespace fs = std::filesystem;

ScopeChecks make_scope_checks(const config::AppContext& context) {
  // Captured by value in each lambda, since the checks may be called after the reference to the
  // context is gone.
  auto tables = context.capabilities;
  ScopeChecks checks;
  checks.fs_path = [tables](std::string_view key, std::string_view path) -> Result<fs::path> {
    if (!tables) return fail(std::string(config::kForbiddenPathPrefix) + std::string(path));
    return tables->check_fs_path(key, path);
  };
  checks.open_path = [tables](std::string_view path) -> Result<fs::path> {
    if (!tables) return fail(std::string(config::kOpenPathRefusalPrefix) + std::string(path));
    return tables->check_open_path(path);
  };
  checks.open_url = [tables](std::string_view url) -> Status {
    if (!tables) return fail(std::string(config::kOpenUrlRefusalPrefix) + std::string(url));
    return tables->check_open_url(url);
  };
  checks.http_url = [tables](std::string_view url) -> Status {
    if (!tables) return fail(std::string(config::kHttpUrlRefusalPrefix) + std::string(url));
    return tables->check_http_url(url);
  };
  return checks;
}

AccessCheck make_access_check(const config::AppContext& context) {
  auto tables = context.capabilities;
  // Decides whether the command may run at all; the checks above judge only its arguments.
  return [tables](std::string_view key, std::string_view window, bool local) -> Status {
    if (!tables) return fail(not_allowed_text(key));
    return tables->is_allowed(key, window, local);
  };
}

}  // namespace dravnel::app::shell
