/*
 * Each path extends the one before it, from data root to agent home to configuration file, so a
 * missing home directory passes down the chain as nullopt.
 */
#include "dravnel_config/agent_paths.h"

namespace dravnel::dravnel_config {

std::optional<std::filesystem::path> data_root_dir(const Home& home) {
  if (!home) return std::nullopt;
  return *home / kDataRootName;
}

std::optional<std::filesystem::path> vestomar_home_dir(const Home& home) {
  auto root = data_root_dir(home);
  if (!root) return std::nullopt;
  return *root / kVestomarHomeName;
}

std::optional<std::filesystem::path> config_path(const Home& home) {
  auto dir = vestomar_home_dir(home);
  if (!dir) return std::nullopt;
  return *dir / kConfigFileName;
}

}  // namespace dravnel::dravnel_config
