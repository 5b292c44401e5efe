#pragma once
// Moves legacy agent data from the data root (~/.dravnel) into the agent home
// (~/.dravnel/.vestomar). Entries the application itself keeps in the data root stay; every other
// entry, whatever its kind or name, is the agent's and moves. Directories present on both sides
// are merged; a non-directory that already exists at the destination is kept on both sides.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "utils/result.h"

namespace dravnel::app::setup {

// Names that stay in the data root. "attachments" holds the attachments of a workspace set to
// the home directory (~/.dravnel/attachments): moving it would break every conversation that
// refers to those files by path.
inline constexpr std::array<std::string_view, 5> kKeptDataRootEntries = {
    ".vestomar", "tmp-uploads", "expert-history", "expert-sessions", "attachments"};
// Entries whose (valid UTF-8) name begins with this prefix also stay.
inline constexpr std::string_view kKeptDataRootPrefix = ".dev-secret-";
inline constexpr std::string_view kAgentHomeName = ".vestomar";

bool is_kept_data_root_entry(const std::filesystem::path& name);

// Moves `source` to `destination`, merging directories; gives the number of items moved.
Result<std::uint64_t> migrate_legacy_data_entry(const std::filesystem::path& source,
                                                const std::filesystem::path& destination);

// The whole step for one data root. A data root that does not exist is no failure (0 moved).
// Entries moved before a failure stay moved.
Result<std::uint64_t> migrate_legacy_data(const std::filesystem::path& data_root);

// migrate_legacy_data with its log lines; never fails (the setup goes on).
void run_legacy_migration(const std::filesystem::path& data_root);

}  // namespace dravnel::app::setup
