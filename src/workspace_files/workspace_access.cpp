/*
 * Leads from a directory and a relative path to an open descriptor in three steps, each taking the
 * result of the one before: checks on the text, resolution by the file system, then the open. The
 * order matters, because the open compares against the canonical root that the resolution
 * produced.
 */
#include "workspace_files/workspace_access.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "utils/os_error.h"
#include "utils/text.h"
#include "workspace_files/attachment_dirs.h"
#include "workspace_files/path_rules.h"

namespace dravnel::workspace_files {
namespace fs = std::filesystem;
namespace {

// The path of an open descriptor as the kernel names it; nullopt where /proc is not there.
std::optional<fs::path> opened_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  // readlink adds no terminator and cuts silently, so a completely filled buffer may hold a
  // shortened path and counts as unknown.
  if (n <= 0 || std::size_t(n) >= sizeof buffer) return std::nullopt;
  return fs::path(std::string(buffer, std::size_t(n)));
}

}  // namespace

Result<WorkspaceTarget> workspace_target(std::string_view directory,
                                         std::optional<std::string_view> path) {
  TRY(refuse_nul("directory", directory));
  if (path) TRY(refuse_nul("path", *path));
  WorkspaceTarget out;
  out.directory = fs::path(trim_unicode(directory));
  const fs::path relative(path ? trim_unicode(*path) : std::string_view());
  if (relative.has_root_path()) return fail(ErrorCode::OutsideWorkspace, std::string(kOutsideWorkspace));
  // "./src/" yields ".", "src" and an empty part, leaving "src". "a/../b" is refused even though
  // it would stay inside.
  for (const auto& part : relative) {
    if (part == "..") return fail(ErrorCode::OutsideWorkspace, std::string(kOutsideWorkspace));
    if (part.empty() || part == ".") continue;
    out.relative /= part;
  }
  // Joining an empty path would add a trailing separator to the directory.
  out.target = out.relative.empty() ? out.directory : out.directory / out.relative;
  return out;
}

Result<ResolvedTarget> resolve_inside_workspace(const WorkspaceTarget& target) {
  ResolvedTarget out;
  // Both sides are made canonical; otherwise a workspace reached through a link would seem not to
  // contain its own files.
  out.root = TRY(canonical_path(target.directory));
  out.target = TRY(canonical_path(target.target));
  if (!is_within(out.root, out.target)) return fail(ErrorCode::OutsideWorkspace, std::string(kOutsideWorkspace));
  return out;
}

std::expected<UniqueFd, OpenError> open_inside_workspace(const ResolvedTarget& resolved, int flags) {
  // O_NOFOLLOW covers only the last component; the check on the opened descriptor looks at the
  // whole path.
  UniqueFd fd(::open(resolved.target.c_str(), flags | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    const int err = errno;
    return std::unexpected(OpenError{err, os_error_text(err)});
  }
  if (auto opened = opened_path(fd.get()); opened && !is_within(resolved.root, *opened))
    return std::unexpected(OpenError{0, std::string(kOutsideWorkspace)});
  return fd;
}

}  // namespace dravnel::workspace_files
