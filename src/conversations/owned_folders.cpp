/*
 * Decides whether one of several candidate paths is a folder that may be removed, and removes it.
 * Candidates are filtered cheaply first; the first that remains settles the result, whatever it
 * is. It is then checked as written, resolved, checked for ownership and for containing a root,
 * and finally deleted through its resolved path. The helpers compare against resolved roots, so
 * both sides of each comparison are in the same form.
 */
#include "conversations/owned_folders.h"

#include <sys/stat.h>

#include "conversations/path_rules.h"
#include "utils/log.h"
#include "utils/remove_tree.h"
#include "utils/text.h"

namespace dravnel::conversations {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLogTarget = "dravnel::conversations";

// A root that cannot be resolved, for example because it does not exist, stays in the list as
// given, so it still takes part in the comparisons.
std::vector<fs::path> canonical_roots(const SessionRoots& roots) {
  std::vector<fs::path> out{canonical_or_given(roots.managed)};
  if (roots.legacy) out.push_back(canonical_or_given(*roots.legacy));
  return out;
}

bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_plain_directory(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The resolved folder is this conversation's own (see the header).
bool owned_by(const SessionRoots& roots, const fs::path& resolved, std::string_view session_id) {
  const std::string name = resolved.filename().native();
  for (const auto& root : canonical_roots(roots)) {
    if (is_direct_child(resolved, root) &&
        (is_session_directory_name(name) || is_legacy_session_directory_name(name))) {
      return true;
    }
  }
  // Outside the roots the name alone proves nothing: the marker must also name this session, and a
  // legacy name does not qualify.
  return is_session_directory_name(name) && marker_names_session(resolved, session_id);
}

// A root itself, or a folder holding a root: never removed whatever it is named or carries.
bool holds_a_root(const SessionRoots& roots, const fs::path& resolved) {
  for (const auto& root : canonical_roots(roots)) {
    // The arguments are in this order on purpose: the root must start with the folder. For root
    // "/a/b", both "/a" and "/a/b" match, while "/a/b/c" does not.
    if (starts_with_components(root, resolved)) return true;
  }
  return false;
}

}  // namespace

SessionFolderRemoval remove_session_folder(const SessionRoots& roots,
                                           const std::vector<std::string>& candidates,
                                           std::string_view session_id) {
  for (const auto& raw : candidates) {
    const auto text = path_text(raw);
    if (!text) continue;
    const fs::path candidate(*text);
    if (!exists_following_links(candidate)) continue;
    if (!is_under_session_root(roots, candidate) && !is_session_directory(candidate)) continue;

    struct stat st {};
    // The existence test above followed links; this lstat looks at the entry itself, so a link to
    // a directory is refused here.
    if (::lstat(candidate.c_str(), &st) != 0) return SessionFolderRemoval::NotPlainDirectory;
    if (!S_ISDIR(st.st_mode)) {
      log::warn(kLogTarget, "[vestomar-command] delete-session:directory-not-a-plain-directory path={}", *text);
      return SessionFolderRemoval::NotPlainDirectory;
    }
    auto resolved = canonical_path(candidate);
    if (!resolved) return SessionFolderRemoval::OwnershipUnconfirmed;
    if (!owned_by(roots, *resolved, session_id)) {
      log::warn(kLogTarget, "[vestomar-command] delete-session:directory-ownership-unconfirmed session={} path={}",
                session_id, *text);
      return SessionFolderRemoval::OwnershipUnconfirmed;
    }
    // canonical_path has already removed any "..", so that test needs the candidate as written,
    // while the root test needs the resolved path.
    if (has_parent_reference(candidate) || holds_a_root(roots, *resolved) || !is_plain_directory(*resolved)) {
      log::warn(kLogTarget, "[vestomar-command] delete-session:directory-escaped session={} path={}", session_id,
                *text);
      return SessionFolderRemoval::Escaped;
    }
    // Deletes the resolved path, the one the checks above were made on, not the candidate text.
    if (auto removed = remove_tree(*resolved); !removed) {
      log::warn(kLogTarget, "[vestomar-command] delete-session:directory-removal-failed session={} path={} error={}",
                session_id, path_string(*resolved), removed.error());
      return SessionFolderRemoval::RemovalFailed;
    }
    return SessionFolderRemoval::Removed;
  }
  return SessionFolderRemoval::NoCandidate;
}

}  // namespace dravnel::conversations
