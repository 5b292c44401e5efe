/*
 * Produces an expert's package directory, from the cache if possible and from its download URLs
 * otherwise. A build runs wholly in a staging directory: each URL is fetched and unpacked in turn,
 * with running totals held against the limits, then the manifest and the expert record are
 * written. Only a finished build is renamed to its place in the cache, under a name derived from
 * the expert's fingerprint. A cache entry that fails any check counts as a miss, not as an error.
 */
#include "expert_skills/package.h"

#include <sys/stat.h>

#include <exception>
#include <future>

#include <fmt/format.h>

#include "utils/staged_write.h"
#include "expert_skills/cached_file.h"
#include "expert_skills/download.h"
#include "expert_skills/fingerprint.h"
#include "expert_skills/manifest.h"
#include "expert_skills/names.h"
#include "expert_skills/readiness.h"
#include "expert_skills/shared_dirs.h"
#include "experts/expert_json.h"
#include "runtime/thread_pool.h"
#include "utils/log.h"
#include "utils/os_error.h"

namespace dravnel::expert_skills {
namespace {

constexpr std::string_view kNameMismatchLogTarget = "dravnel::experts";

// Unpacks on the blocking pool and waits; an escaped exception is the task failing.
Result<ExtractedSkill> extract_on_blocking_pool(const std::filesystem::path& package,
                                                std::string body, const ArchiveLimits& limits) {
  // The promise and the body are shared with the task, which keeps them alive for as long as it
  // runs and lets the task be copied.
  auto promise = std::make_shared<std::promise<Result<ExtractedSkill>>>();
  auto future = promise->get_future();
  auto shared_body = std::make_shared<std::string>(std::move(body));
  runtime::blocking_pool().spawn([promise, package, shared_body, limits] {
    try {
      promise->set_value(extract_skill_package(package, *shared_body, limits));
    } catch (...) {
      // Without this value the caller's get() would not receive the extraction failure as a
      // Result.
      promise->set_value(fail(std::string(kSkillExtractionFailed)));
    }
  });
  return future.get();
}

// Running totals of one expert over all its packages.
struct ExpertTotals {
  std::uint64_t downloaded = 0;
  std::uint64_t unpacked = 0;
  std::vector<CachedFile> files;
};

Status add_package(const SkillUrl& url, SkillHttpClient& client, const std::filesystem::path& package,
                   const SkillsSettings& settings, ExpertTotals& totals) {
  auto body = TRY(client.get(url, totals.downloaded));
  auto extracted = TRY(extract_on_blocking_pool(package, std::move(body), settings.archive));
  if (url.package_name != extracted.name) {
    log::warn(kNameMismatchLogTarget, fmt::runtime(kPackageNameMismatchFormat),
              url.package_name.value_or(std::string(kNoPackageName)), extracted.name);
  }
  // Sizes come from the unpacked files on disk, so the total counts what was really written.
  for (const auto& file : extracted.files) {
    struct stat st {};
    if (::stat((package / file.path).c_str(), &st) != 0) return fail(last_os_error_text());
    totals.unpacked += std::uint64_t(st.st_size);
  }
  // Both limits are inclusive and span all the expert's packages: with a limit of 15 files, 10
  // earlier and 5 new ones pass, and a sixth new one fails. The check follows unpacking, so the
  // excess files are already in staging and go when the caller removes that directory.
  if (totals.unpacked > settings.max_expert_unpacked_bytes ||
      totals.files.size() + extracted.files.size() > settings.max_expert_files) {
    return fail(std::string(kExtractedContentTooLarge));
  }
  totals.files.insert(totals.files.end(), extracted.files.begin(), extracted.files.end());
  return ok();
}

// Steps whose failures are reported as the expert's own.
Status build_package(const experts::Expert& expert, const std::filesystem::path& package,
                     const SkillsSettings& settings) {
  // A missing list marks the older format and fails, while an empty list is accepted and gives a
  // package without files.
  if (!expert.skill_package_urls) return fail(std::string(kObsoletePackageFormat));
  const auto& urls = *expert.skill_package_urls;
  // The version uses the extended rule, so "1.2.0" is fine as a version but not as an id.
  if (!check_skill_name(expert.id) || !check_skill_name(expert.version, true) ||
      urls.size() > settings.max_package_urls) {
    return fail(std::string(kInvalidExpertDefinition));
  }
  auto client = TRY(SkillHttpClient::create(settings.download));
  TRY(create_shared_dirs(package / kSkillsDirName));
  ExpertTotals totals;
  for (const auto& text : urls) {
    // Each URL is checked just before its download, so a bad later one fails the build after
    // earlier packages were unpacked.
    const auto url = TRY(check_skill_url(text, settings.download.allow_loopback_http));
    TRY(add_package(url, *client, package, settings, totals));
  }
  // Both records follow the last package. cached_expert_package needs both to accept the
  // directory, so they must not describe an incomplete set of files.
  TRY(write_ready_manifest(package / kReadyManifestName,
                           ReadyManifest{expert_fingerprint(expert), std::move(totals.files)}));
  return staged_replace(package / kExpertRecordName,
                                        experts::serialize_expert(expert));
}

}  // namespace

std::optional<std::filesystem::path> cached_expert_package(const experts::Expert& expert,
                                                           const std::filesystem::path& cache) {
  const auto key = expert_fingerprint(expert);
  const auto dir = cache / key;
  const auto bytes = read_cached_file(dir, kExpertRecordName, kManifestReadLimit);
  if (!bytes) return std::nullopt;
  const auto cached = experts::parse_expert(*bytes);
  if (!cached) return std::nullopt;
  // The stored record must hash to the key that named its directory; a record that was altered or
  // belongs to another expert is thus not reused. Readiness is then tested against that same key.
  const auto cached_key = expert_fingerprint(*cached);
  if (cached_key != key || !package_is_ready(dir, cached_key)) return std::nullopt;
  return dir;
}

Result<std::filesystem::path> prepare_expert_package(const experts::Expert& expert,
                                                     const std::filesystem::path& cache,
                                                     const std::filesystem::path& staging_root,
                                                     const SkillsSettings& settings) {
  if (auto cached = cached_expert_package(expert, cache)) return *cached;

  const auto staging = TRY(allocate_staging_dir(staging_root));
  if (auto built = build_package(expert, staging, settings); !built) {
    // A failed build leaves the cache entry as it was; only the staging directory is dropped.
    remove_path_quietly(staging);
    return fail(fmt::format(fmt::runtime(kUnableToPrepareExpertFormat), expert.id, built.error()));
  }
  const auto target = cache / expert_fingerprint(expert);
  // Whatever is here has just failed the cache check. It must pass the directory check before it
  // is removed, and it has to go first because a directory cannot be renamed over a non-empty one.
  if (TRY(examine_no_follow(target))) {
    TRY(require_shared_directory(target));
    TRY(remove_path(target));
  }
  TRY(rename_path(staging, target));
  return target;
}

}  // namespace dravnel::expert_skills
