/*
 * Lists one folder level of a workspace. The target is resolved and confined, opened as a
 * directory, and its names are turned into entries, typed relative to that open descriptor, then
 * sorted and made ready for JSON. Names stay raw bytes until the sort is done, while paths are
 * converted to UTF-8 as the entries are built.
 */
#include "workspace_files/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "utils/os_error.h"
#include "utils/text.h"
#include "workspace_files/path_rules.h"
#include "workspace_files/workspace_access.h"

namespace dravnel::workspace_files {
namespace fs = std::filesystem;

bool is_ignored_name(std::string_view name) {
  if (!is_valid_utf8(name)) return false;
  if (name.starts_with('.')) return true;
  // Dotted names have already been answered above, so the table decides only for names such as
  // "node_modules"; "Target" is not matched.
  return std::find(kIgnoredNames.begin(), kIgnoredNames.end(), name) != kIgnoredNames.end();
}

bool compare_directory_entries(const DirectoryEntry& a, const DirectoryEntry& b) {
  if (a.is_directory != b.is_directory) return a.is_directory;
  // Raw bytes: the listing sorts before it empties names that are not UTF-8.
  if (const int by_name = a.name.compare(b.name); by_name != 0) return by_name < 0;
  // Names within one folder are distinct, so the path matters only when entries of different
  // folders are compared.
  return a.path < b.path;
}

Result<std::vector<DirectoryEntry>> directory_file_list(std::string_view directory,
                                                        std::optional<std::string_view> path) {
  const WorkspaceTarget target = TRY(workspace_target(directory, path));
  struct stat st {};
  if (::stat(target.target.c_str(), &st) != 0) return std::vector<DirectoryEntry>{};
  const std::string shown = target.target.string();
  auto resolved = resolve_inside_workspace(target);
  if (!resolved) {
    if (resolved.error().is(ErrorCode::OutsideWorkspace)) return fail(resolved.error());
    return fail(fmt::format(fmt::runtime(kReadFailed), shown, resolved.error()));
  }
  // Checked after confinement, so a target outside the workspace gets that error whatever its type
  // is.
  if (!S_ISDIR(st.st_mode)) return fail(std::string(kNotADirectory));

  auto dir = open_inside_workspace(*resolved, O_RDONLY | O_DIRECTORY);
  if (!dir) {
    if (dir.error().errnum == EACCES || dir.error().errnum == EPERM)
      return fail(std::string(kDirectoryPermissionDenied));
    // An errnum of 0 carries no system error, so the message is passed on as it stands instead of
    // being wrapped in kReadFailed.
    if (dir.error().errnum == 0) return fail(dir.error().message);
    return fail(fmt::format(fmt::runtime(kReadFailed), shown, dir.error().message));
  }
  const auto names = TRY(read_directory_names(dir->get()));

  // With relative path "src" the entry "a.txt" gets the path "src/a.txt"; for the workspace itself
  // the prefix is empty and the path is just "a.txt".
  const std::string prefix = target.relative.empty() ? std::string() : target.relative.string() + "/";
  std::vector<DirectoryEntry> entries;
  entries.reserve(names.size());
  for (const auto& [name, type] : names) {
    DirectoryEntry entry;
    entry.is_symlink = type == DT_LNK;
    entry.is_directory = type == DT_DIR;
    // Some file systems do not report a type with the name, so the entry's own status is asked
    // for. If that fails, the zeroed mode is neither link nor folder and the entry is listed as a
    // file.
    if (type == DT_UNKNOWN) {
      struct stat own {};
      entry.is_symlink = ::fstatat(dir->get(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
      entry.is_directory = !entry.is_symlink && S_ISDIR(own.st_mode);
    }
    if (entry.is_symlink) {  // a link counts as what it leads to
      struct stat followed {};
      // A dangling link fails this call and is listed as a file that is a symlink.
      entry.is_directory = ::fstatat(dir->get(), name.c_str(), &followed, 0) == 0 && S_ISDIR(followed.st_mode);
    }
    entry.ignored = is_ignored_name(name);
    entry.path = utf8_lossy(prefix + name);
    entry.name = name;
    entries.push_back(std::move(entry));
  }
  // Emptying the names first would make all names that are not UTF-8 compare equal and move them
  // to the front of their group.
  std::sort(entries.begin(), entries.end(), compare_directory_entries);
  for (auto& entry : entries)
    if (!is_valid_utf8(entry.name)) entry.name.clear();
  return entries;
}

OrderedJson to_json(const DirectoryEntry& entry) {
  OrderedJson out;
  out["name"] = entry.name;
  out["path"] = entry.path;
  out["type"] = entry.is_directory ? kEntryTypeDirectory : kEntryTypeFile;
  out["ignored"] = entry.ignored;
  out["isSymlink"] = entry.is_symlink;
  return out;
}

}  // namespace dravnel::workspace_files
