#pragma once
// The installed catalog: the experts that the installed Skills belong to, with their installed
// manifest, so that a failed update can fall back to them.
#include <filesystem>
#include <string_view>
#include <vector>

#include "expert_skills/manifest.h"
#include "experts/expert.h"
#include "utils/result.h"

namespace dravnel::expert_skills {

inline constexpr std::string_view kCatalogMismatch =
    "Installed expert catalog does not match the installed Skills";

struct InstalledCatalog {
  std::vector<experts::Expert> experts;
  ReadyManifest manifest;

  bool operator==(const InstalledCatalog&) const = default;
};

std::string serialize_installed_catalog(const InstalledCatalog& catalog);
// Reads the record only (strict rules), without checking it against the installed Skills.
Result<InstalledCatalog> parse_installed_catalog_record(std::string_view text);

// The record, whose experts must give its manifest's fingerprint and whose manifest must verify
// against the installed Skills of `agent_dir`; else kCatalogMismatch.
Result<InstalledCatalog> parse_installed_catalog(const std::filesystem::path& agent_dir,
                                                 std::string_view text);
// agent_dir/"skills"/".dravnel-experts.catalog.json", read link-safe (at most 32 MiB) and parsed.
Result<InstalledCatalog> read_installed_catalog(const std::filesystem::path& agent_dir);

// Written compactly by the staged replacement of a file.
Status write_catalog_file(const std::filesystem::path& path, const InstalledCatalog& catalog);

}  // namespace dravnel::expert_skills
