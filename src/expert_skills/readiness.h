#pragma once
// Readiness checks: a directory of Skills is trusted only when its files are exactly the listed
// ones and each still has its recorded digest. The checks answer true or false and never fail.
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "expert_skills/manifest.h"

namespace dravnel::expert_skills {

// Pending directories plus collected files in the walk of one package directory.
inline constexpr std::size_t kPackageWalkLimit = 8192;

// dir/".ready.json" names `fingerprint`, dir/"skills" is a real directory holding regular files
// and directories only, exactly the listed files, each with its digest.
bool package_is_ready(const std::filesystem::path& dir, std::string_view fingerprint);

// Every listed file reads (link-safe, at most 16 MiB) below `root` with its recorded digest.
bool verify_listed_files(const std::vector<CachedFile>& files, const std::filesystem::path& root);

// The Skills the installed manifest names are directories of the agent directory's "skills"
// holding exactly the listed files with their digests; other entries there are ignored.
bool verify_installed_skills(const std::filesystem::path& agent_dir,
                             const std::vector<CachedFile>& files);

}  // namespace dravnel::expert_skills
