#pragma once
// The three paths of the agent's files: the data root (also the agent's VESTOMAR_HOME), the agent
// home inside it, and the agent's configuration file. Built by joining components; nothing is
// canonicalised or created. Each takes the home directory so tests can point it elsewhere.
#include <filesystem>
#include <optional>
#include <string_view>

#include "utils/paths.h"

namespace dravnel::dravnel_config {

using Home = std::optional<std::filesystem::path>;

inline constexpr std::string_view kDataRootName = ".dravnel";
inline constexpr std::string_view kVestomarHomeName = ".vestomar";
inline constexpr std::string_view kConfigFileName = "config.toml";

// ~/.dravnel
std::optional<std::filesystem::path> data_root_dir(const Home& home = paths::home_dir());
// ~/.dravnel/.vestomar
std::optional<std::filesystem::path> vestomar_home_dir(const Home& home = paths::home_dir());
// ~/.dravnel/.vestomar/config.toml
std::optional<std::filesystem::path> config_path(const Home& home = paths::home_dir());

}  // namespace dravnel::dravnel_config
