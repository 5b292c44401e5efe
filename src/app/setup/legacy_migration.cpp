/*
 * Sorts the top-level entries of the data root into kept and moved, then carries the moved ones
 * into the agent home, descending only where both sides already have a directory. Counts add up
 * through the recursion, and the first failing step ends the pass with its error text, which
 * run_legacy_migration turns into a log line.
 */
#include "app/setup/legacy_migration.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "utils/log.h"
#include "utils/os_error.h"
#include "utils/text.h"
#include "utils/paths.h"

namespace dravnel::app::setup {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogTarget = "dravnel::dravnel_config";

std::string shown(const fs::path& path) { return path.string(); }

// All entries of `dir`, read before anything is moved.
Result<std::vector<fs::path>> read_entries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(fmt::format("Failed to read {}: {}", shown(dir), error_code_text(ec)));
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  // A failed increment also leaves the iterator at the end, so the loop can stop as if the
  // directory were finished; this check tells a partial list from a full one.
  if (ec) return fail(fmt::format("Failed to read entry in {}: {}", shown(dir), error_code_text(ec)));
  return out;
}

}  // namespace

bool is_kept_data_root_entry(const fs::path& name) {
  const std::string& text = name.native();
  // Names must match in full: "attachments" stays, "attachments-old" moves. The agent home's own
  // name is listed, which keeps it from being moved into itself.
  if (std::ranges::find(kKeptDataRootEntries, std::string_view(text)) != kKeptDataRootEntries.end())
    return true;
  return is_valid_utf8(text) && text.starts_with(kKeptDataRootPrefix);
}

Result<std::uint64_t> migrate_legacy_data_entry(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  (void)fs::symlink_status(destination, ec);
  // An error, as for a name that does not exist, counts as a free destination. A directory then
  // moves whole in one rename and counts as 1, however much it holds.
  if (ec) {
    fs::rename(source, destination, ec);
    if (ec)
      return fail(fmt::format("Failed to move {} -> {}: {}", shown(source), shown(destination),
                              error_code_text(ec)));
    return 1;
  }

  const auto source_status = fs::symlink_status(source, ec);
  if (ec) return fail(fmt::format("Failed to inspect {}: {}", shown(source), error_code_text(ec)));
  const auto destination_status = fs::symlink_status(destination, ec);
  if (ec)
    return fail(fmt::format("Failed to inspect {}: {}", shown(destination), error_code_text(ec)));

  // The statuses do not follow links, so a link to a directory is no directory here and is never
  // merged through.
  if (!fs::is_directory(source_status) || !fs::is_directory(destination_status)) {
    log::warn(kLogTarget,
              "[dravnel_config] Keeping legacy Vestomar data because destination already exists: "
              "{} -> {}",
              shown(source), shown(destination));
    return 0;
  }

  std::uint64_t moved = 0;
  for (const auto& entry : TRY(read_entries(source))) {
    moved += TRY(migrate_legacy_data_entry(entry, destination / entry.filename()));
  }
  // With a and b in the source and a file b at the destination, a moves (1), b stays (0), and this
  // second read finds b, so the source directory remains. Removing an emptied directory adds
  // nothing to the count.
  if (TRY(read_entries(source)).empty()) {
    fs::remove(source, ec);
    if (ec) return fail(fmt::format("Failed to remove {}: {}", shown(source), error_code_text(ec)));
  }
  return moved;
}

Result<std::uint64_t> migrate_legacy_data(const fs::path& data_root) {
  std::error_code ec;
  (void)fs::status(data_root, ec);
  if (ec) return 0;
  const fs::path agent_home = data_root / kAgentHomeName;
  std::uint64_t moved = 0;
  for (const auto& entry : TRY(read_entries(data_root))) {
    if (is_kept_data_root_entry(entry.filename())) continue;
    // Reached only when an entry has to move, so a data root of nothing but kept entries gets no
    // agent home.
    ec = paths::create_private_dirs(agent_home, 0777);
    if (ec)
      return fail(fmt::format("Failed to create Vestomar data directory {}: {}", shown(agent_home),
                              error_code_text(ec)));
    moved += TRY(migrate_legacy_data_entry(entry, agent_home / entry.filename()));
  }
  return moved;
}

void run_legacy_migration(const fs::path& data_root) {
  const fs::path agent_home = data_root / kAgentHomeName;
  auto moved = migrate_legacy_data(data_root);
  if (!moved) {
    log::error(kLogTarget, "[dravnel_config] Failed to migrate Vestomar data into {}: {}",
               shown(agent_home), moved.error());
    return;
  }
  if (*moved > 0)
    log::info(kLogTarget, "[dravnel_config] Migrated {} Vestomar data item(s) into {}", *moved,
              shown(agent_home));
}

}  // namespace dravnel::app::setup

