/*
 * Compares directories of Skills with a list of files in two passes: the set of paths found by
 * walking must equal the listed set, which catches extra and missing files, and then each listed
 * file must have its SHA-256, which catches changed contents. package_is_ready takes the list from
 * the manifest inside the package, while verify_installed_skills gets it from the caller and walks
 * only the directories it names. Both collect paths that start with the Skills directory name, and
 * the listed paths must do the same to match.
 */
#include "expert_skills/readiness.h"

#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "utils/sha256.h"
#include "expert_skills/cached_file.h"
#include "expert_skills/names.h"
#include "expert_skills/shared_dirs.h"

namespace dravnel::expert_skills {
namespace {


// Walks `start` (named `start_relative` below `base`) depth first without following links,
// collecting regular files as "/"-separated paths relative to `base`. False on a link, a special
// file, an error, or when pending directories plus files pass `limit` (0: no limit).
bool collect_files(const std::filesystem::path& base, const std::string& start_relative,
                   std::size_t limit, std::set<std::string>& collected) {
  // An explicit stack replaces recursion, so deep nesting does not use up the call stack.
  // `collected` is added to and not cleared, which lets a caller gather several directories in one
  // set.
  std::vector<std::string> pending{start_relative};
  while (!pending.empty()) {
    const std::string relative = std::move(pending.back());
    pending.pop_back();
    const auto names = list_directory(base / relative);
    if (!names) return false;
    for (const auto& name : *names) {
      const std::string child = relative + "/" + name;
      struct stat st {};
      if (::lstat((base / child).c_str(), &st) != 0) return false;
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(child);
      } else if (S_ISREG(st.st_mode)) {
        collected.insert(child);
      } else {
        return false;
      }
      // Checked after each entry, so a huge directory stops the walk early. With a limit of 2 and
      // files x, y and z in one directory, z makes 0 + 3 > 2 and the walk fails.
      if (limit && pending.size() + collected.size() > limit) return false;
    }
  }
  return true;
}

// A path listed twice counts once here. Empty directories play no part, as only files are
// collected.
bool same_paths(const std::set<std::string>& collected, const std::vector<CachedFile>& files) {
  std::set<std::string> listed;
  for (const auto& file : files) listed.insert(file.path);
  return collected == listed;
}

}  // namespace

bool verify_listed_files(const std::vector<CachedFile>& files, const std::filesystem::path& root) {
  for (const auto& file : files) {
    // The path is checked before it is used, so one that fails is not opened. An empty list
    // verifies as true.
    if (!check_archive_path(file.path)) return false;
    const auto bytes = read_cached_file(root, file.path, kListedFileReadLimit);
    if (!bytes || sha256_hex(*bytes) != file.sha256) return false;
  }
  return true;
}

bool package_is_ready(const std::filesystem::path& dir, std::string_view fingerprint) {
  const auto bytes = read_cached_file(dir, kReadyManifestName, kManifestReadLimit);
  if (!bytes) return false;
  const auto manifest = parse_ready_manifest(*bytes);
  // The fingerprint is compared before the walk and the hashing, so a package of another version
  // is turned down cheaply.
  if (!manifest || manifest->fingerprint != fingerprint) return false;
  // Must come before the walk: collect_files opens its start directory with opendir, which would
  // follow a link.
  if (!require_shared_directory(dir / kSkillsDirName)) return false;
  std::set<std::string> collected;
  if (!collect_files(dir, std::string(kSkillsDirName), kPackageWalkLimit, collected)) return false;
  return same_paths(collected, manifest->files) && verify_listed_files(manifest->files, dir);
}

bool verify_installed_skills(const std::filesystem::path& agent_dir,
                             const std::vector<CachedFile>& files) {
  const auto names = validate_manifest_files(files);
  if (!names) return false;
  const auto skills_dir = agent_dir / kSkillsDirName;
  const auto entries = list_directory(skills_dir);
  if (!entries) return false;
  const std::set<std::string> present(entries->begin(), entries->end());
  std::set<std::string> collected;
  for (const auto& name : *names) {
    // Looks the name up in the listing, since on a file system that ignores case an lstat would
    // also accept another spelling.
    if (!present.contains(name)) return false;
    if (!require_shared_directory(skills_dir / name)) return false;
    // Walks from the agent directory so that the paths begin with the Skills directory name. The
    // limit of 0 leaves this walk unbounded.
    if (!collect_files(agent_dir, std::string(kSkillsDirName) + "/" + name, 0, collected)) {
      return false;
    }
  }
  return same_paths(collected, files) && verify_listed_files(files, agent_dir);
}

}  // namespace dravnel::expert_skills
