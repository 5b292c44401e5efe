/*
 * Builds the arguments for publish_skills, which does the actual swap, and repairs the shared
 * directory from what is already on disk. publish_prepared_skills checks the merged manifest, puts
 * it and a new catalog among the staged Skills, and passes two name sets: what may be replaced and
 * what moves in. A missing catalog is rebuilt from a staging directory through publish_catalog, so
 * it goes through the same transaction. The legacy directories are settled by plain rename and
 * removal, outside any transaction.
 */
#include "expert_skills/publish.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "utils/staged_write.h"
#include "expert_skills/cached_file.h"
#include "expert_skills/shared_dirs.h"
#include "utils/os_error.h"
#include "utils/text.h"

namespace dravnel::expert_skills {
namespace {

// Tried before kStagedDataName in staged_catalog, so it wins when both files match the manifest.
constexpr std::string_view kPreviousStagedName = "previous.json";

// True when the whole text is a number that fits T. With a 32-bit unsigned T, "4294967295" passes,
// "4294967296" is out of range, and "12a" fails because parsing stops before the end. from_chars
// takes no leading blanks or plus sign, and no minus sign for an unsigned T.
template <class T>
bool is_decimal(std::string_view text) {
  if (text.empty()) return false;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// "stage-<32-bit decimal>-<64-bit decimal>": a staging directory of a file replacement.
bool is_stage_name(std::string_view name) {
  if (!name.starts_with(kStagingDirPrefix)) return false;
  name.remove_prefix(kStagingDirPrefix.size());
  // Splits at the first dash after the prefix; a further one, as in "12-7-1", ends up in the
  // second number and makes it fail.
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return false;
  return is_decimal<std::uint32_t>(name.substr(0, dash)) &&
         is_decimal<std::uint64_t>(name.substr(dash + 1));
}


// The first catalog in a stage directory that verifies and matches `fingerprint`.
std::optional<InstalledCatalog> staged_catalog(const SkillsLayout& layout,
                                               const std::filesystem::path& stage,
                                               std::string_view fingerprint) {
  for (auto file : {kPreviousStagedName, kStagedDataName}) {
    const auto bytes = read_cached_file(stage, file, kCatalogReadLimit);
    if (!bytes) continue;
    auto catalog = parse_installed_catalog(layout.agent_dir, *bytes);
    // The fingerprint ties a catalog to the installed manifest. One that parses but belongs to
    // another installation is passed over, and the next file is tried.
    if (catalog && catalog->manifest.fingerprint == fingerprint) return std::move(*catalog);
  }
  return std::nullopt;
}

}  // namespace

Status publish_prepared_skills(const std::filesystem::path& merge, const SkillsLayout& layout,
                               const std::optional<ReadyManifest>& installed, bool legacy_held,
                               const std::vector<experts::Expert>& experts,
                               const PublishProbe& probe) {
  // The manifest is read and both file lists are validated before the first rename, so a bad
  // manifest fails with `merge` still as it was.
  const auto read = read_ready_manifest(merge, kReadyManifestName);
  if (const auto* damaged = std::get_if<ManifestDamaged>(&read)) return fail(damaged->message);
  if (std::holds_alternative<ManifestAbsent>(read)) {
    return fail(std::string(kMissingPreparedManifest));
  }
  const auto& manifest = std::get<ReadyManifest>(read);
  const auto fresh = TRY(validate_manifest_files(manifest.files));
  const auto old = installed ? TRY(validate_manifest_files(installed->files)) : NameSet{};

  // `install` is what moves in, `names` is all that may move out. With old Skills {a, b} and new
  // {b, c}, `install` is {b, c} plus the manifest and catalog files, and `names` adds a, which
  // goes to the backup with nothing taking its place.
  NameSet install = fresh;
  install.emplace(kInstalledManifestName);
  install.emplace(kInstalledCatalogName);
  NameSet names = install;
  names.insert(old.begin(), old.end());
  if (legacy_held) names.emplace(kLegacyDirName);

  const auto staged_skills = merge / kSkillsDirName;
  // The manifest leaves the root of `merge` to travel with the Skills as one more entry to
  // install. `merge` cannot be published a second time afterwards, since its ready manifest is
  // gone.
  TRY(rename_path(merge / kReadyManifestName, staged_skills / kInstalledManifestName));
  TRY(write_catalog_file(staged_skills / kInstalledCatalogName, InstalledCatalog{experts, manifest}));
  return publish_skills(merge, layout.shared_skills(), layout.transaction(), std::move(names),
                        install, probe);
}

Status publish_catalog(const SkillsLayout& layout, const InstalledCatalog& catalog) {
  TRY(ensure_shared_directory(layout.staging_root()));
  const auto staging = TRY(allocate_staging_dir(layout.staging_root()));
  // The lambda gives TRY its own scope: an early failure leaves the lambda, not the function, so
  // the staging directory is still cleaned up.
  auto published = [&]() -> Status {
    TRY(ensure_shared_directory(staging / kSkillsDirName));
    TRY(write_catalog_file(staging / kSkillsDirName / kInstalledCatalogName, catalog));
    // One set serves as both `names` and `install`, which keeps the manifest and the Skills out of
    // the plan.
    const NameSet only_catalog{std::string(kInstalledCatalogName)};
    return publish_skills(staging, layout.shared_skills(), layout.transaction(), only_catalog,
                          only_catalog);
  }();
  // Once the transaction has begun, the directory has been renamed away and there is nothing left
  // here to remove.
  remove_path_quietly(staging);
  return published;
}

Status recover_catalog_from_stage(const SkillsLayout& layout) {
  const auto shared = layout.shared_skills();
  struct stat st {};
  // Goes on only when the catalog is known to be absent. An entry of any kind, or an error other
  // than ENOENT, ends the call with success and no change.
  if (::lstat((shared / kInstalledCatalogName).c_str(), &st) == 0 || errno != ENOENT) return ok();
  const auto manifest_read = read_ready_manifest(shared, kInstalledManifestName);
  const auto* manifest = std::get_if<ReadyManifest>(&manifest_read);
  // Without a readable manifest there is no fingerprint to match a stage against, so there is
  // nothing to recover; this is not an error.
  if (!manifest) return ok();

  for (const auto& name : TRY(list_directory(shared))) {
    if (!is_valid_utf8(name) || !is_stage_name(name)) continue;
    const auto stage = shared / name;
    const auto found = TRY(examine_no_follow(stage));
    if (!found || !S_ISDIR(found->st_mode)) continue;
    if (auto catalog = staged_catalog(layout, stage, manifest->fingerprint)) {
      // The first match in name order ends the search. The names are sorted as text, so
      // "stage-10-1" is looked at before "stage-9-1".
      return publish_catalog(layout, *catalog);
    }
  }
  return ok();
}

Status recover_legacy_directory(const SkillsLayout& layout) {
  const auto legacy = layout.legacy_dir();
  const auto previous = layout.previous_legacy_dir();
  if (TRY(examine_no_follow(previous))) {
    TRY(require_shared_directory(previous));
    if (!TRY(examine_no_follow(legacy))) {
      TRY(rename_path(previous, legacy));
    } else {
      // The directory to keep must prove to be a real one before the other copy is deleted.
      TRY(require_shared_directory(legacy));
      TRY(remove_path(previous));
    }
  }
  // Also covers a run with no previous directory. Having neither directory is fine.
  if (TRY(examine_no_follow(legacy))) TRY(require_shared_directory(legacy));
  return ok();
}

}  // namespace dravnel::expert_skills
