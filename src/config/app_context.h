#pragma once
// The immutable application context, built once at start-up from data generated at build time.
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/asset_provider.h"

namespace dravnel::config {

class CapabilityTables;

struct AssetProtocolSettings {
  bool enabled = true;
  std::vector<std::string> scope;  // path globs; $APPCACHE and friends already expanded at use
  std::vector<std::string> deny_scope;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public key file
};

struct HotswapSettings {
  std::string channel;
  std::string endpoint;  // contains "{{current_sequence}}"
  std::string pubkey;    // minisign public key line (base64)
};

struct AppConfig {
  std::string product_name;  // "Dravnel"
  std::string version;       // "0.11.1"
  std::string identifier;    // "cn.dravnel"
  std::string dev_url;       // development server
  std::string frontend_dist;
  std::optional<std::string> csp;
  AssetProtocolSettings asset_protocol;
  std::vector<std::string> deep_link_schemes;  // ["dravnel"]
  UpdaterSettings updater;
  HotswapSettings hotswap;
  // The settings object of each extension, keyed by extension name ("deep-link", "updater",
  // "hotswap"); the typed fields above are read from it.
  nlohmann::ordered_json plugins;
};

// Names of the extensions whose settings the configuration carries.
inline constexpr std::string_view kDeepLinkExtension = "deep-link";
inline constexpr std::string_view kUpdaterExtension = "updater";
inline constexpr std::string_view kHotswapExtension = "hotswap";

// The settings object of one extension, or null when the configuration has none.
const nlohmann::ordered_json* plugin_settings(const AppConfig& config, std::string_view extension);

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;  // width * height * 4 bytes
};

struct SemanticVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const SemanticVersion&) const = default;
};

struct PackageInfo {
  std::string name;          // "Dravnel"
  std::string package_name;  // "dravnel"
  std::string version;       // "0.11.1"
  SemanticVersion semver;
  std::string authors;
  std::string description;
};

struct AppContext {
  AppConfig config;
  std::shared_ptr<const AssetProvider> assets;
  WindowIcon default_icon;
  PackageInfo package;
  std::shared_ptr<const CapabilityTables> capabilities;
};

struct BuildConfig;

// Pure: the same value on every call. Built from built_in_config() and the embedded asset table.
AppContext build_context();
// The same from another configuration and asset provider (test builds, benchmarks).
AppContext build_context_from(const BuildConfig& build,
                              std::shared_ptr<const AssetProvider> assets);

}  // namespace dravnel::config
