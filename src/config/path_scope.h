#pragma once
// Path rules of the capability scopes.
//
// Patterns are absolute paths, or begin with a directory variable ("$HOME", "$APPDATA",
// "$APPCACHE"), or begin with "**" (anywhere). "*" matches any run of characters within one
// component and "**" as a whole component matches zero or more components. Wildcards also match
// components that begin with a dot, so "**" walks through "~/.dravnel".
//
// A path is checked in its resolved form: trimmed, absolute, no NUL byte, links resolved and
// "." / ".." removed (weakly canonical), so "$HOME/../../etc/passwd" and a link under $HOME that
// points elsewhere are judged by where they really lead.
#include <filesystem>
#include <optional>
#include <string_view>

#include "utils/paths.h"
#include "utils/result.h"

namespace dravnel::config {

// Values of the directory variables. A variable without a value matches nothing.
struct PathVariables {
  std::optional<std::filesystem::path> home;       // $HOME
  std::optional<std::filesystem::path> app_data;   // $APPDATA: <XDG data dir>/cn.dravnel
  std::optional<std::filesystem::path> app_cache;  // $APPCACHE: <XDG cache dir>/cn.dravnel

  static PathVariables from_environment(
      const paths::Environment& env = paths::Environment::process());
};

// The resolved absolute form of a path from outside; the error is a short reason (the callers
// turn every refusal into their own text).
Result<std::filesystem::path> resolve_scope_path(std::string_view raw);

// Whether the resolved `path` matches `pattern`. Variable values are resolved the same way
// before they are compared.
bool path_pattern_matches(std::string_view pattern, const std::filesystem::path& path,
                          const PathVariables& vars);

}  // namespace dravnel::config
