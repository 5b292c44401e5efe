/*
 * Swaps top-level entries of a shared directory by renames, with a plan file and marker files
 * recording the progress. publish_skills works out which old entries are affected, writes the plan
 * into the staging directory and renames that directory into place as the transaction. After the
 * swap, whether it worked or not, recover_publish_transaction decides from the disk alone: a
 * committed transaction is retired, any other is rolled back first. Retiring moves the directory
 * away before deleting it, so a half-done deletion is not taken for an open transaction.
 */
#include "expert_skills/transaction.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "utils/staged_write.h"
#include "expert_skills/cached_file.h"
#include "expert_skills/layout.h"
#include "expert_skills/names.h"
#include "expert_skills/shared_dirs.h"
#include "utils/json_text.h"
#include "utils/log.h"
#include "utils/os_error.h"

namespace dravnel::expert_skills {
namespace {

constexpr std::string_view kLogTarget = "dravnel::expert_skills";

// Calling an empty std::function would throw, so a missing probe counts as success.
Status probe_at(const PublishProbe& probe, PublishStep step) { return probe ? probe(step) : ok(); }

// The set is already in order; this only copies it into a vector.
std::vector<std::string> sorted(const NameSet& names) { return {names.begin(), names.end()}; }


// Folds only A to Z. Other bytes must be equal, so accented letters of different case do not
// match.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool is_reserved_file(std::string_view name) {
  return name == kInstalledManifestName || name == kInstalledCatalogName;
}

// Plan names are appended to paths that get renamed and removed, so each must be one of the two
// reserved files or a valid Skill name.
bool plan_names_valid(const NameSet& names) {
  return std::ranges::all_of(names, [](const std::string& name) {
    return is_reserved_file(name) || check_skill_name(name);
  });
}

// std::ranges::includes needs sorted input, which NameSet gives. `previous` needs no name check of
// its own, being a subset of the checked `names`.
bool plan_is_valid(const PublishPlan& plan) {
  auto within = [&](const NameSet& subset) {
    return std::ranges::includes(plan.names, subset);
  };
  return within(plan.previous) && plan_names_valid(plan.names) &&
         (!plan.install_names || (within(*plan.install_names) && plan_names_valid(*plan.install_names)));
}

// A dangling link counts as existing. Any lstat error, not just a missing entry, gives false.
bool exists_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Status move_entries(const std::vector<std::string>& names, const std::filesystem::path& from,
                    const std::filesystem::path& to, const PublishProbe& probe, PublishStep step) {
  for (const auto& name : names) {
    TRY(rename_path(from / name, to / name));
    // The probe runs after the rename, so a step failed by it has already moved its entry.
    TRY(probe_at(probe, step));
  }
  // Both directories are flushed before the caller writes its marker, because a marker must not
  // reach the disk ahead of the moves it vouches for.
  TRY(flush_directory(from));
  return flush_directory(to);
}

// Steps 6 to 9 of a begun transaction: back up, mark, install, mark.
Status swap_entries(const std::filesystem::path& shared, const std::filesystem::path& transaction,
                    const PublishPlan& plan, const PublishProbe& probe) {
  TRY(move_entries(sorted(plan.previous), shared, transaction / kBackupDirName, probe,
                   PublishStep::EntryBackedUp));
  // Until this marker exists, an entry in `shared` may be an old one still waiting to move, so
  // roll_back must not delete it. Afterwards the old entries are all in the backup, and what
  // stands under an install name is new.
  TRY(create_empty_file(transaction / kBackedUpMarker));
  TRY(probe_at(probe, PublishStep::BackedUp));
  TRY(move_entries(sorted(*plan.install_names), transaction / kSkillsDirName, shared, probe,
                   PublishStep::EntryInstalled));
  // The deciding point: without this marker recovery restores the old entries, with it recovery
  // keeps the new ones.
  TRY(create_empty_file(transaction / kCommittedMarker));
  return probe_at(probe, PublishStep::Committed);
}

Status roll_back(const std::filesystem::path& shared, const std::filesystem::path& transaction,
                 const PublishPlan& plan) {
  const auto backup = transaction / kBackupDirName;
  if (plan.install_names) {
    // Take `previous` {a, b}, `install_names` {b, c} and a crash after the backup: b and c are
    // removed from `shared`, the marker is written, then a and b come back. If a second crash
    // follows, the next run sees the marker and skips the removal, which would otherwise delete
    // the restored b.
    if (exists_no_follow(transaction / kBackedUpMarker) &&
        !exists_no_follow(transaction / kRollbackStartedMarker)) {
      for (const auto& name : *plan.install_names) TRY(remove_path(shared / name));
      TRY(create_empty_file(transaction / kRollbackStartedMarker));
    }
    for (const auto& name : plan.previous) {
      // An entry missing from the backup was never moved or is already back, so a repeated
      // roll-back can skip it.
      if (exists_no_follow(backup / name)) TRY(rename_path(backup / name, shared / name));
    }
  } else {
    // Without install names the backup alone decides, not the markers. With `names` {a, b, c},
    // `previous` {a, b} and only b in the backup, a is left alone, b is replaced by its backup,
    // and c is removed as new.
    for (const auto& name : plan.names) {
      if (exists_no_follow(backup / name)) {
        TRY(remove_path(shared / name));
        TRY(rename_path(backup / name, shared / name));
      } else if (!plan.previous.contains(name)) {
        TRY(remove_path(shared / name));
      }
    }
  }
  // The restored entries must be on disk before the caller retires the transaction that held them.
  return flush_directory(shared);
}

}  // namespace

std::string serialize_publish_plan(const PublishPlan& plan) {
  std::string out;
  // The keys must stay the same as those parse_publish_plan reads, or recovery could not use a
  // plan left on disk.
  ObjectWriter(out)
      .string_array("names", sorted(plan.names))
      .string_array("previous", sorted(plan.previous))
      .nullable("install_names", plan.install_names,
                [](std::string& o, const NameSet& names) {
                  append_json_string_array(o, sorted(names));
                })
      .end();
  return out;
}

Result<PublishPlan> parse_publish_plan(std::string_view text) {
  const auto document = TRY(StrictDocument::parse(text));
  std::vector<std::string> names;
  std::vector<std::string> previous;
  std::optional<std::vector<std::string>> install;
  TRY(read_record(JsonNode(document.root(), &document), "PublishPlan",
                  {field("names", names), field("previous", previous),
                   field("install_names", install)}));
  // Building the sets sorts the names and drops duplicates. Whether the plan makes sense is not
  // checked here; recovery does that with plan_is_valid.
  PublishPlan plan{{names.begin(), names.end()}, {previous.begin(), previous.end()}, std::nullopt};
  if (install) plan.install_names = NameSet(install->begin(), install->end());
  return plan;
}

std::filesystem::path cleanup_dir_of(const std::filesystem::path& transaction) {
  return transaction.parent_path() / kCleanupDirName;
}

Status publish_skills(const std::filesystem::path& staging, const std::filesystem::path& shared,
                      const std::filesystem::path& transaction, NameSet names,
                      const NameSet& install, const PublishProbe& probe) {
  const auto entries = TRY(list_directory(shared));
  NameSet previous;
  for (const auto& entry : entries) {
    if (names.contains(entry)) previous.insert(entry);
  }
  // On a file system that ignores case a name may exist under another spelling: that spelling
  // is the entry to replace.
  NameSet other_spellings;
  for (const auto& name : names) {
    // The name exists although the listing lacks this spelling. For "Notes" with an entry "notes",
    // lstat succeeds, the search finds "notes", and that spelling is what must be backed up.
    if (previous.contains(name) || !exists_no_follow(shared / name)) continue;
    auto found = std::ranges::find_if(
        entries, [&](const std::string& entry) { return equal_ignoring_ascii_case(entry, name); });
    // The file system matched the name by some rule other than ASCII case. Stopping is still free
    // of effects, as nothing has moved.
    if (found == entries.end()) {
      return fail(fmt::format(fmt::runtime(kUnresolvedSkillPathFormat), (shared / name).string()));
    }
    other_spellings.insert(*found);
  }
  // Added to both sets, because a plan is valid only when `previous` lies within `names`.
  names.insert(other_spellings.begin(), other_spellings.end());
  previous.insert(other_spellings.begin(), other_spellings.end());

  // Fails when the backup directory already exists, so a staging directory serves for one attempt
  // only.
  if (::mkdir((staging / kBackupDirName).c_str(), kSharedDirectoryMode) != 0) {
    return fail(last_os_error_text());
  }
  const PublishPlan plan{names, previous, install};
  // Written before the rename below, so that the transaction directory appears with its plan
  // already inside.
  TRY(staged_replace(staging / kPlanName, serialize_publish_plan(plan)));
  TRY(probe_at(probe, PublishStep::Staged));
  // This rename begins the transaction. Before it `shared` is untouched, and a failure leaves the
  // staging directory to the caller.
  TRY(rename_path(staging, transaction));
  TRY(flush_directory(transaction.parent_path()));
  TRY(probe_at(probe, PublishStep::Begun));

  if (auto swapped = swap_entries(shared, transaction, plan, probe); !swapped) {
    if (auto recovered = recover_publish_transaction(shared, transaction); !recovered) {
      return fail(fmt::format(fmt::runtime(kRollbackFailedFormat), swapped.error(),
                              recovered.error()));
    }
    // A successful recovery does not hide the failure: the caller still gets the error of the
    // swap.
    return swapped;
  }
  // The committed marker is in place by now, so recovery only retires the transaction.
  return recover_publish_transaction(shared, transaction);
}

Status recover_publish_transaction(const std::filesystem::path& shared,
                                   const std::filesystem::path& transaction) {
  // Runs even when there is no transaction, clearing what an earlier sweep could not delete.
  sweep_cleanup_directory(transaction);
  if (!TRY(examine_no_follow(transaction))) return ok();
  TRY(require_shared_directory(transaction));
  // Tested before the plan is read, since a committed transaction needs no plan to be finished.
  if (exists_no_follow(transaction / kCommittedMarker)) return retire_transaction(transaction);

  const auto bytes = TRY(read_cached_file(transaction, kPlanName, kPlanReadLimit));
  const auto plan = TRY(parse_publish_plan(bytes));
  // The plan comes from disk and is about to drive removals, so it is checked before roll_back
  // touches anything.
  if (!plan_is_valid(plan)) return fail(std::string(kInvalidRecoveryPlan));
  TRY(require_shared_directory(transaction / kBackupDirName));
  TRY(require_shared_directory(transaction / kSkillsDirName));
  TRY(roll_back(shared, transaction, plan));
  return retire_transaction(transaction);
}

Status retire_transaction(const std::filesystem::path& transaction) {
  const auto cleanup = cleanup_dir_of(transaction);
  TRY(ensure_shared_directory(cleanup));
  // A fresh directory for each retired transaction keeps the fixed name inside it from clashing
  // with an older leftover.
  const auto stage = TRY(allocate_staging_dir(cleanup));
  // One rename takes the whole transaction away. Deleting it in place could, after a crash, leave
  // a directory without its marker or plan.
  TRY(rename_path(transaction, stage / kRetiredTransactionName));
  TRY(flush_directory(transaction.parent_path()));
  sweep_cleanup_directory(transaction);
  return ok();
}

void sweep_cleanup_directory(const std::filesystem::path& transaction) {
  const auto cleanup = cleanup_dir_of(transaction);
  // A cleanup directory that does not exist ends the sweep here too.
  if (!require_shared_directory(cleanup)) return;
  const auto entries = list_directory(cleanup);
  if (!entries) return;
  for (const auto& name : *entries) {
    struct stat st {};
    // Only real directories are removed; files and links are left alone.
    if (::lstat((cleanup / name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // A failed removal is logged and the loop goes on, so one stuck entry does not hold up the
    // others.
    if (auto removed = remove_path(cleanup / name); !removed) {
      log::warn(kLogTarget, fmt::runtime(kCleanupFailedFormat), removed.error());
    }
  }
}

}  // namespace dravnel::expert_skills
