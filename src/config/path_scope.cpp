#include "config/path_scope.h"

#include <string>
#include <system_error>
#include <vector>

#include "config/wildcard.h"
#include "utils/os_error.h"
#include "utils/text.h"

namespace dravnel::config {
namespace {

namespace fs = std::filesystem;

using Components = std::vector<std::string>;

Components path_components(const fs::path& path) {
  Components out;
  for (const auto& part : path.relative_path()) {
    std::string text = part.string();
    if (!text.empty() && text != ".") out.push_back(std::move(text));
  }
  return out;
}

Components pattern_components(std::string_view pattern) {
  Components out;
  while (!pattern.empty()) {
    std::size_t slash = pattern.find('/');
    std::string_view part = pattern.substr(0, slash);
    if (!part.empty()) out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    pattern.remove_prefix(slash + 1);
  }
  return out;
}

// "**" spans zero or more components; any other pattern component matches exactly one. One pass
// over the pattern keeps the set of path positions reachable so far, so the work is bounded by
// pattern components times path components however many "**" there are (trying every split of
// every "**" in turn grows exponentially with their number).
bool match_from(const Components& pattern, const Components& path, std::size_t start) {
  std::vector<char> reach(path.size() + 1, 0);
  reach[start] = 1;
  for (const auto& part : pattern) {
    if (part == "**") {
      for (std::size_t j = 1; j < reach.size(); ++j) reach[j] = reach[j] || reach[j - 1];
    } else {
      for (std::size_t j = path.size(); j > 0; --j) {
        reach[j] = reach[j - 1] && wildcard_matches(part, path[j - 1]);
      }
      reach[0] = 0;
    }
  }
  return reach[path.size()] != 0;
}

const std::optional<fs::path>* variable(std::string_view name, const PathVariables& vars) {
  if (name == "HOME") return &vars.home;
  if (name == "APPDATA") return &vars.app_data;
  if (name == "APPCACHE") return &vars.app_cache;
  return nullptr;
}

}  // namespace

PathVariables PathVariables::from_environment(const paths::Environment& env) {
  return PathVariables{paths::home_dir(env), paths::app_data_dir(env), paths::app_cache_dir(env)};
}

Result<fs::path> resolve_scope_path(std::string_view raw) {
  std::string_view text = trim_unicode(raw);
  if (text.empty()) return fail("empty path");
  if (text.find('\0') != std::string_view::npos) return fail("path holds a NUL byte");
  fs::path path(text);
  if (!path.is_absolute()) return fail("relative path");
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return fail(error_code_text(ec));
  return resolved;
}

bool path_pattern_matches(std::string_view pattern, const fs::path& path,
                          const PathVariables& vars) {
  Components target = path_components(path);
  std::size_t start = 0;
  if (pattern.starts_with('$')) {
    std::size_t slash = pattern.find('/');
    const auto* value = variable(
        pattern.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1),
        vars);
    if (value == nullptr || !value->has_value()) return false;
    auto base = resolve_scope_path((*value)->string());
    if (!base) return false;
    // The variable's value is a literal prefix, never a pattern.
    Components prefix = path_components(*base);
    if (prefix.size() > target.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (prefix[i] != target[i]) return false;
    }
    start = prefix.size();
    pattern = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash + 1);
  }
  return match_from(pattern_components(pattern), target, start);
}

}  // namespace dravnel::config
