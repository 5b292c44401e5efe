#pragma once
// The publish transaction of the shared Skills directory S. The new entries are staged, a plan is
// written, the old entries move into a backup, the new ones move in, and marker files record how
// far it came, so that a crash at any point is finished or rolled back by the next recovery.
//
// Transaction directory T (present only while a transaction is unfinished):
//   plan.json          the PublishPlan
//   backup/<name>      old entries moved out of S
//   skills/<name>      new entries still waiting to move in
//   backed-up          every `previous` entry is in the backup
//   committed          every install entry is in place: the transaction succeeded
//   rollback-started   a roll-back has removed the new entries
// A finished T is moved, as "transaction", into a fresh staging directory of the sibling
// "expert-skills-cleanup" and deleted from there.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace dravnel::expert_skills {

inline constexpr std::string_view kPlanName = "plan.json";
inline constexpr std::string_view kBackupDirName = "backup";
inline constexpr std::string_view kBackedUpMarker = "backed-up";
inline constexpr std::string_view kCommittedMarker = "committed";
inline constexpr std::string_view kRollbackStartedMarker = "rollback-started";
inline constexpr std::string_view kRetiredTransactionName = "transaction";

inline constexpr std::string_view kUnresolvedSkillPathFormat =
    "Unable to resolve existing Skill path: {}";
inline constexpr std::string_view kInvalidRecoveryPlan = "Invalid shared Skill recovery plan";
inline constexpr std::string_view kRollbackFailedFormat = "{}; rollback failed: {}";
inline constexpr std::string_view kCleanupFailedFormat =
    "[expert] finished Skill transaction cleanup failed: {}";

using NameSet = std::set<std::string>;

struct PublishPlan {
  NameSet names;     // every top-level entry of S the transaction touches
  NameSet previous;  // the entries of `names` that existed before: moved to the backup
  // The entries to move in from T/"skills"; null in plans of an older form.
  std::optional<NameSet> install_names;

  bool operator==(const PublishPlan&) const = default;
};

std::string serialize_publish_plan(const PublishPlan& plan);
Result<PublishPlan> parse_publish_plan(std::string_view text);

// Points of publish_skills where a test may fail the step (an error is treated as that step's
// failure) or end the process to show what a crash leaves behind.
enum class PublishStep { Staged, Begun, EntryBackedUp, BackedUp, EntryInstalled, Committed };
using PublishProbe = std::function<Status(PublishStep)>;

// The sibling of T that holds finished transactions.
std::filesystem::path cleanup_dir_of(const std::filesystem::path& transaction);

// Publishes `install` (entries of staging/"skills") into S, replacing the entries of `names`
// that S holds. A failure after the transaction began is rolled back; the result then reads
// "<failure>; rollback failed: <why>" when the roll-back fails too.
Status publish_skills(const std::filesystem::path& staging, const std::filesystem::path& shared,
                      const std::filesystem::path& transaction, NameSet names,
                      const NameSet& install, const PublishProbe& probe = {});

// Finishes a committed transaction or rolls back an unfinished one; nothing to do without T. A
// failure leaves T in place for the next recovery to resume.
Status recover_publish_transaction(const std::filesystem::path& shared,
                                   const std::filesystem::path& transaction);

Status retire_transaction(const std::filesystem::path& transaction);
// Removes the finished transactions of the cleanup directory; failures are only logged.
void sweep_cleanup_directory(const std::filesystem::path& transaction);

}  // namespace dravnel::expert_skills
