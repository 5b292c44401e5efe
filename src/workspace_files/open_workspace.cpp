/*
 * Finds the directory that belongs to a session and shows it through the platform's opener. Lookup
 * and opening are separate, so the directory can be asked for without being checked on disk;
 * existence and type are tested only just before it is shown.
 */
#include "workspace_files/open_workspace.h"

#include <sys/stat.h>

namespace dravnel::workspace_files {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> binding(runtime::Guarded<std::map<std::string, std::string>>& table,
                                   const std::string& session_id) {
  auto locked = table.lock();
  auto it = locked->find(session_id);
  if (it == locked->end()) return std::nullopt;
  // The value is copied out while the table is locked, so no caller holds a reference into the map
  // afterwards.
  return it->second;
}

}  // namespace

Result<fs::path> workspace_directory_of(vestomar::VestomarState& state,
                                        const std::optional<std::string>& session_id) {
  if (!session_id) return state.sessions_root;
  // The workspace table wins over the runtime table. Each lookup releases its lock before the next
  // starts, so the two are not held together.
  if (auto dir = binding(*state.workspace_directories, *session_id)) return fs::path(*dir);
  if (auto dir = binding(*state.runtime_directories, *session_id)) return fs::path(*dir);
  return fail(std::string(kWorkspaceSessionNotFound));
}

Status open_workspace_directory(vestomar::VestomarState& state,
                                const std::optional<std::string>& session_id,
                                platform::Opener& opener) {
  const fs::path dir = TRY(workspace_directory_of(state, session_id));
  struct stat st {};
  if (dir.native().find('\0') != std::string::npos || ::stat(dir.c_str(), &st) != 0)
    return fail(std::string(kWorkspaceDirectoryMissing));
  if (!S_ISDIR(st.st_mode)) return fail(std::string(kWorkspaceNotDirectory));
  return opener.show_folder(dir);
}

}  // namespace dravnel::workspace_files
