/*
 * Validates paths received as text and returns their resolved form. Both checks test for a leading
 * slash, then for NUL bytes, then resolve links, and judge the file only after that. An
 * application must also be known to the desktop, whose id for it is returned with the path.
 */
#include "workspace_files/artifact_paths.h"

#include <sys/stat.h>

#include <algorithm>

#include "workspace_files/attachment_dirs.h"
#include "workspace_files/path_rules.h"

namespace dravnel::workspace_files {
namespace fs = std::filesystem;
namespace {

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

Result<fs::path> check_artifact_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return fail(std::string(kArtifactNotAbsolute));
  TRY(refuse_nul("path", path));
  const fs::path resolved = TRY(canonical_path(fs::path(path)));
  if (!names_regular_file(resolved)) return fail(std::string(kArtifactNotFile));
  return resolved;
}

Result<InstalledApplication> check_application_path(std::string_view path,
                                                     platform::DesktopApplications& desktop) {
  if (path.empty() || path.front() != '/') return fail(std::string(kApplicationNotAbsolute));
  TRY(refuse_nul("applicationPath", path));
  const fs::path resolved = TRY(canonical_path(fs::path(path)));
  const std::string extension = resolved.extension().native();
  // The extension is that of the resolved file, so a link "a.desktop" to "a.sh" is refused.
  // Testing the size first keeps substr(1) within range when there is no extension; "x.Desktop"
  // passes.
  if (!names_regular_file(resolved) || extension.size() < 2 ||
      !equals_ascii_case_insensitive(std::string_view(extension).substr(1), kDesktopEntryExtension)) {
    return fail(std::string(kNotAppBundle));
  }
  auto id = desktop.installed_id(resolved);
  if (!id) return fail(std::string(kNotAppBundle));
  return InstalledApplication{resolved, std::move(*id)};
}

}  // namespace dravnel::workspace_files
