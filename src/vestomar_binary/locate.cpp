/*
 * Looks for the bundled executable relative to the running program's own path and, when no
 * candidate is there, returns a failure that names the target-specific file. The overload without
 * arguments reads that path from /proc and passes it on, or nullopt if the link cannot be read, to
 * the overload that searches.
 */
#include "vestomar_binary/locate.h"

#include <system_error>

#include <fmt/format.h>

namespace dravnel::vestomar_binary {
namespace fs = std::filesystem;

std::string bundled_binary_name() { return std::string(kBinaryName); }

std::string bundled_binary_target_name() {
  return fmt::format("{}-{}", kBinaryName, kTargetTriple);
}

std::vector<fs::path> binary_candidates(const fs::path& executable) {
  fs::path dir = executable.parent_path();
  fs::path resources = dir / kResourceDir;
  return {resources / bundled_binary_target_name(), resources / bundled_binary_name(),
          dir / bundled_binary_target_name(), dir / bundled_binary_name()};
}

Result<fs::path> locate_bundled_binary(const std::optional<fs::path>& executable) {
  // A bare file name has no parent directory to search from, so it ends in the same failure as
  // nullopt.
  if (executable && executable->has_parent_path()) {
    for (const auto& candidate : binary_candidates(*executable)) {
      std::error_code ec;
      fs::file_status status = fs::status(candidate, ec);
      if (ec || !fs::exists(status)) continue;
      fs::path canonical = fs::canonical(candidate, ec);
      // The candidate was found even if canonicalising it fails, so its plain path is still
      // returned.
      return ec ? candidate : canonical;
    }
  }
  return fail(fmt::format(kBinaryNotFound, bundled_binary_target_name()));
}

Result<fs::path> locate_bundled_binary() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return locate_bundled_binary(std::nullopt);
  return locate_bundled_binary(self);
}

}  // namespace dravnel::vestomar_binary
