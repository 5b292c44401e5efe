#pragma once
// The immutable application context, built once at start-up from data generated at build time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/asset_provider.h"

namespace dravnel::config {

class CapabilityTables;

struct AssetProtocolSettings {
  bool enabled = true;
  std::vector<std::string> scope;  // path globs; $APPCACHE and friends already expanded at use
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
};

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;  // width * height * 4 bytes
};

struct PackageInfo {
  std::string name;     // "dravnel"
  std::string version;  // "0.11.1"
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

// Pure: the same value on every call.
AppContext build_context();

}  // namespace dravnel::config
