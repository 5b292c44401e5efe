/*
 * Brings the shared Skills directory in line with a list of experts, or restores the state of the
 * catalog already installed. Both entry points hold the lock on the prepared catalog throughout,
 * clear it first and set it only on success. Each finishes interrupted work from an earlier run
 * before it reads any manifest. Preparation then takes a fast path if the installed files already
 * match, or else gathers packages, merges them in staging and publishes the result.
 */
#include "expert_skills/preparation.h"

#include <set>

#include <fmt/format.h>

#include "utils/staged_write.h"
#include "expert_skills/cached_file.h"
#include "expert_skills/catalog.h"
#include "expert_skills/fingerprint.h"
#include "expert_skills/layout.h"
#include "expert_skills/merge.h"
#include "expert_skills/names.h"
#include "expert_skills/package.h"
#include "expert_skills/publish.h"
#include "expert_skills/readiness.h"
#include "expert_skills/shared_dirs.h"
#include "utils/log.h"

namespace dravnel::expert_skills {
namespace {

constexpr std::string_view kLogTarget = "dravnel::expert_skills";

// Ids must be unique, while versions may repeat. The set holds views into `experts`, which
// outlives it.
bool catalog_is_valid(const std::vector<experts::Expert>& experts) {
  if (experts.size() > kMaxCatalogExperts) return false;
  std::set<std::string_view> ids;
  for (const auto& expert : experts) {
    if (!check_skill_name(expert.id) || !check_skill_name(expert.version, true) ||
        !ids.insert(expert.id).second) {
      return false;
    }
  }
  return true;
}

// `trusted` implies that `manifest` has a value. An untrusted manifest comes from the installed
// catalog, or is absent if that cannot be read either; it still tells the publish step what was
// installed before.
struct InstalledManifest {
  std::optional<ReadyManifest> manifest;
  bool trusted = false;
};

std::optional<ReadyManifest> manifest_of_installed_catalog(const std::filesystem::path& agent_dir) {
  auto catalog = read_installed_catalog(agent_dir);
  if (!catalog) return std::nullopt;
  return std::move(catalog->manifest);
}

// The installed manifest, trusted when it was read as it is; else the installed catalog's.
Result<InstalledManifest> read_installed_manifest(const SkillsLayout& layout) {
  const auto shared = layout.shared_skills();
  // A missing file and a damaged but readable one both end at the catalog's manifest; only the
  // damaged one is logged.
  auto read = read_ready_manifest(shared, kInstalledManifestName);
  if (auto* manifest = std::get_if<ReadyManifest>(&read)) {
    return InstalledManifest{std::move(*manifest), true};
  }
  if (const auto* damaged = std::get_if<ManifestDamaged>(&read)) {
    // A file that cannot even be read again is not something a rebuild would fix.
    TRY(read_cached_file(shared, kInstalledManifestName, kManifestReadLimit));
    log::warn(kLogTarget, fmt::runtime(kRebuildingManifestFormat), damaged->message);
  }
  return InstalledManifest{manifest_of_installed_catalog(layout.agent_dir), false};
}

// The legacy directory's manifest when the directory exists.
Result<std::optional<ReadyManifest>> read_legacy_manifest(const SkillsLayout& layout) {
  // No directory is the normal case and gives an empty optional. A directory without a manifest is
  // an error, since nothing then shows that its files are managed ones.
  if (!TRY(examine_no_follow(layout.legacy_dir()))) return std::optional<ReadyManifest>();
  auto read = read_ready_manifest(layout.legacy_dir(), kReadyManifestName);
  if (const auto* damaged = std::get_if<ManifestDamaged>(&read)) return fail(damaged->message);
  if (std::holds_alternative<ManifestAbsent>(read)) {
    return fail(std::string(kUnmanagedLegacyDirectory));
  }
  return std::optional<ReadyManifest>(std::move(std::get<ReadyManifest>(read)));
}

// Nothing to download or move: only the installed catalog may need rewriting.
Status finish_fast_path(const SkillsLayout& layout, const std::vector<experts::Expert>& experts,
                        const ReadyManifest& installed, std::string_view fingerprint) {
  // An unreadable catalog is handled like an outdated one: it is written again from the experts
  // and the installed manifest.
  if (auto catalog = read_installed_catalog(layout.agent_dir);
      catalog && catalog->manifest.fingerprint == fingerprint) {
    return ok();
  }
  return publish_catalog(layout, InstalledCatalog{experts, installed});
}

Status prepare_slow_path(const SkillsLayout& layout, const std::vector<experts::Expert>& experts,
                         const InstalledManifest& installed,
                         const std::optional<ReadyManifest>& legacy, std::string_view fingerprint,
                         const SkillsSettings& settings, const PreparationHooks& hooks) {
  TRY(ensure_shared_directory(layout.package_cache()));
  TRY(ensure_shared_directory(layout.staging_root()));

  std::vector<std::filesystem::path> packages;
  // A legacy directory that is ready for this very catalog fingerprint already holds the Skills of
  // all its experts, so it serves as the only package and nothing is downloaded. Otherwise each
  // expert contributes its own package, in catalog order.
  if (legacy && package_is_ready(layout.legacy_dir(), fingerprint)) {
    packages.push_back(layout.legacy_dir());
  } else {
    for (const auto& expert : experts) {
      packages.push_back(
          TRY(prepare_expert_package(expert, layout.package_cache(), layout.staging_root(), settings)));
    }
  }

  const auto merge = TRY(allocate_staging_dir(layout.staging_root()));
  // The lambda gives TRY something to return from, so a failed merge or publish still reaches the
  // cleanup below before its status is passed on.
  auto published = [&]() -> Status {
    TRY(merge_packages(packages, merge, fingerprint));
    return publish_prepared_skills(merge, layout, installed.manifest, legacy.has_value(), experts,
                                   hooks.publish_probe);
  }();
  // Whatever the merge directory still holds is of no further use, whether the publish went
  // through or not.
  remove_path_quietly(merge);
  return published;
}

Status prepare_locked(const std::vector<experts::Expert>& experts, const SkillsLayout& layout,
                      const SkillsSettings& settings, const PreparationHooks& hooks) {
  // Checked before the first directory is created, so an invalid list leaves the disk untouched.
  if (!catalog_is_valid(experts)) return fail(std::string(kInvalidExpertCatalog));
  TRY(ensure_shared_directory(layout.agent_dir));
  TRY(ensure_shared_directory(layout.shared_skills()));
  // The recoveries must precede the reads below, which would otherwise see the half-finished state
  // of an interrupted publish.
  TRY(recover_publish_transaction(layout.shared_skills(), layout.transaction()));
  TRY(recover_catalog_from_stage(layout));
  TRY(recover_legacy_directory(layout));

  const auto installed = TRY(read_installed_manifest(layout));
  const auto legacy = TRY(read_legacy_manifest(layout));
  const auto fingerprint = catalog_fingerprint(experts);

  // The order of the tests matters: `trusted` guards the access to the manifest, and the check of
  // the installed files comes last, once the fingerprint has matched. A legacy directory rules out
  // the fast path even if all else matches, because it still has to be moved by a publish.
  if (installed.trusted && !legacy && installed.manifest->fingerprint == fingerprint &&
      verify_installed_skills(layout.agent_dir, installed.manifest->files)) {
    return finish_fast_path(layout, experts, *installed.manifest, fingerprint);
  }
  return prepare_slow_path(layout, experts, installed, legacy, fingerprint, settings, hooks);
}

}  // namespace

Status prepare_shared_skills(ExpertSkillsState& state, const std::vector<experts::Expert>& experts,
                             const std::filesystem::path& agent_dir,
                             const SkillsSettings& settings, const PreparationHooks& hooks) {
  // The lock is held until return, so calls that share this state run one after the other.
  auto catalog = state.prepared_catalog.lock();
  // Cleared up front: if preparation fails, the state holds no catalog rather than the one from an
  // earlier call.
  catalog->reset();
  TRY(prepare_locked(experts, SkillsLayout{agent_dir}, settings, hooks));
  *catalog = experts;
  return ok();
}

Status restore_installed_catalog(ExpertSkillsState& state, const std::filesystem::path& agent_dir) {
  auto prepared = state.prepared_catalog.lock();
  prepared->reset();
  const SkillsLayout layout{agent_dir};
  const auto shared = layout.shared_skills();
  // Unlike preparation, restoring does not set up a missing Skills directory; it requires one to
  // be there.
  TRY(require_shared_directory(shared));
  TRY(recover_publish_transaction(shared, layout.transaction()));
  TRY(recover_catalog_from_stage(layout));
  // Here the catalog is the source of truth, so failing to read it ends the restore, whereas
  // preparation can go on without it.
  auto catalog = TRY(read_installed_catalog(agent_dir));

  const auto read = read_ready_manifest(shared, kInstalledManifestName);
  const auto* installed = std::get_if<ReadyManifest>(&read);
  // The installed manifest stays only if it reads cleanly, has the catalog's fingerprint and its
  // files verify. In any other case the catalog's manifest replaces it, with no download.
  const bool keep = installed && installed->fingerprint == catalog.manifest.fingerprint &&
                    verify_installed_skills(agent_dir, installed->files);
  if (!keep) TRY(write_ready_manifest(shared / kInstalledManifestName, catalog.manifest));
  *prepared = std::move(catalog.experts);
  return ok();
}

}  // namespace dravnel::expert_skills
