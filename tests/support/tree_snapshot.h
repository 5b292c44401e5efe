#pragma once
// A directory tree as a value, for tests that show what changed and what did not.
#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace dravnel::expert_skills::test {

// Relative path -> file content, "<dir>" for directories, "<link>" for links; links are not
// followed. A missing root gives an empty map.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto relative = std::filesystem::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[relative] = "<link>";
    } else if (it->is_directory()) {
      out[relative] = "<dir>";
    } else {
      out[relative] = dravnel::testing::read_file(it->path());
    }
  }
  return out;
}

}  // namespace dravnel::expert_skills::test
