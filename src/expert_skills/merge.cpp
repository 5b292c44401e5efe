/*
 * Combines several package directories into one, in two passes. The first reads each package's
 * manifest, groups its files by Skill and picks one source package per Skill name, so a conflict
 * is found before any Skill file is copied. The second copies the chosen files and collects their
 * records for the merged manifest. That manifest is written last and the whole directory is then
 * checked against it, so success means that the copies match their records.
 */
#include "expert_skills/merge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

#include <fmt/format.h>

#include "utils/sha256.h"
#include "expert_skills/cached_file.h"
#include "expert_skills/manifest.h"
#include "expert_skills/names.h"
#include "expert_skills/readiness.h"
#include "expert_skills/shared_dirs.h"
#include "utils/os_error.h"
#include "utils/unique_fd.h"

namespace dravnel::expert_skills {
namespace {

// The source of one Skill name. The digest is kept so that a later package with the same name can
// be compared without reading its files.
struct ChosenSkill {
  std::filesystem::path package;
  std::string digest;
  std::vector<CachedFile> files;  // sorted by path
};

// The SHA-256 hex of the compact JSON array of a Skill's records, sorted by path.
std::string skill_digest(const std::vector<CachedFile>& files) {
  // The digest covers paths and content hashes but not permission bits, so two packages that
  // differ only in modes count as identical. The order of records changes the result, hence the
  // sorted input.
  std::string text = "[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i) text += ',';
    append_cached_file(text, files[i]);
  }
  text += ']';
  return sha256_hex(text);
}

// The Skill name of a package file: the second "/"-separated segment of its path.
Result<std::string> skill_name_of(std::string_view path) {
  // "skills/foo/a.txt" gives "foo". This only splits the text; the full path check happens in
  // copy_package_file before the path is used for a file.
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return fail(std::string(kInvalidCachedSkillPath));
  const auto rest = path.substr(slash + 1);
  return std::string(rest.substr(0, rest.find('/')));
}

// Copies a package file (content and permission bits) to a new file at `target`.
Status copy_package_file(const std::filesystem::path& package, const CachedFile& file,
                         const std::filesystem::path& target) {
  // The path came from a manifest: it must stay below the package and below the merge directory.
  TRY(check_archive_path(file.path));
  const auto content = TRY(read_cached_file_with_mode(package, file.path, kListedFileReadLimit));
  const auto parent = target.parent_path();
  if (parent.empty()) return fail(std::string(kInvalidSkillPath));
  TRY(create_shared_dirs(parent));
  // O_EXCL makes an existing target an error instead of overwriting it, and O_NOFOLLOW refuses a
  // symbolic link. The file starts private to its owner and gets the package's mode only after its
  // content is written.
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(last_os_error_text());
  TRY(write_all(fd.get(), content.bytes));
  // fchmod sets the exact bits, whereas a mode given to open would be cut down by the umask.
  if (::fchmod(fd.get(), content.mode) != 0) return fail(last_os_error_text());
  return fd.close();
}

}  // namespace

Status merge_packages(const std::vector<std::filesystem::path>& packages,
                      const std::filesystem::path& merge, std::string_view fingerprint) {
  TRY(ensure_shared_directory(merge / kSkillsDirName));

  // Ordered by Skill name, so the merged manifest lists files by Skill and then by path, whatever
  // order the packages came in.
  std::map<std::string, ChosenSkill> chosen;
  for (const auto& package : packages) {
    const auto bytes = TRY(read_cached_file(package, kReadyManifestName, kManifestReadLimit));
    const auto manifest = TRY(parse_ready_manifest(bytes));
    std::map<std::string, std::vector<CachedFile>> by_skill;
    for (const auto& file : manifest.files) {
      by_skill[TRY(skill_name_of(file.path))].push_back(file);
    }
    for (auto& [name, files] : by_skill) {
      // Sorting makes the digest independent of the order in which a package lists its files.
      std::sort(files.begin(), files.end(),
                [](const CachedFile& a, const CachedFile& b) { return a.path < b.path; });
      auto digest = skill_digest(files);
      // A Skill with an equal digest keeps its earlier source; the packages' order matters only
      // for which copy is used.
      if (auto earlier = chosen.find(name); earlier != chosen.end()) {
        if (earlier->second.digest != digest) {
          return fail(fmt::format(fmt::runtime(kConflictingSkillsFormat), name));
        }
        continue;
      }
      chosen.emplace(name, ChosenSkill{package, std::move(digest), std::move(files)});
    }
  }

  ReadyManifest merged{std::string(fingerprint), {}};
  for (const auto& [name, skill] : chosen) {
    for (const auto& file : skill.files) {
      TRY(copy_package_file(skill.package, file, merge / file.path));
      merged.files.push_back(file);
    }
  }
  // Written after every copy has succeeded, so a merge that stopped midway has no manifest from
  // this run.
  TRY(write_ready_manifest(merge / kReadyManifestName, merged));
  if (!package_is_ready(merge, fingerprint)) return fail(std::string(kMergeVerificationFailed));
  return ok();
}

}  // namespace dravnel::expert_skills
