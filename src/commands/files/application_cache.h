#pragma once
// Names and icons of the applications that can open an artifact: an in-memory map from the
// resolved application path, never pruned while the process runs, and the directory of icon
// files (created only when the first icon is written).
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace dravnel::commands::files {

struct ApplicationInfo {
  std::string name;
  std::string path;
  std::optional<std::string> icon_path;
};

struct ArtifactApplicationCache {
  struct Applications {
    std::shared_mutex mutex;  // shared to look up, exclusive to insert
    std::map<std::string, ApplicationInfo> by_path;
  };
  std::shared_ptr<Applications> applications = std::make_shared<Applications>();
  std::shared_ptr<const std::filesystem::path> icon_dir;
};

}  // namespace dravnel::commands::files
