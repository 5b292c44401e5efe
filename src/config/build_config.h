#pragma once
// The deployment configuration as constant data. The build generates a definition of
// built_in_config() from one JSON file (src/config/app-config.json unless the CMake cache
// variable DRAVNEL_APP_CONFIG names another) and refuses a file that breaks the rules below, so
// the running program never meets a malformed value.
//
//   - every text present and non-empty, the version "X.Y.Z";
//   - update endpoints and HTTP allow-list rows use https, plain http only to loopback hosts;
//   - the hot-swap endpoint holds "{{current_sequence}}";
//   - the default icon is 32x32 RGBA (4,096 bytes);
//   - the crash-report address, when there is one, is "<scheme>://<hex key>@<host>/<project>" over
//     https (plain http only to loopback hosts).
#include <cstdint>
#include <span>
#include <string_view>

#include "config/url_scope.h"

namespace dravnel::config {

struct BuildConfig {
  std::string_view product_name;
  std::string_view version;
  std::uint32_t version_major = 0;
  std::uint32_t version_minor = 0;
  std::uint32_t version_patch = 0;
  std::string_view identifier;
  std::string_view dev_url;
  std::string_view frontend_dist;

  bool asset_protocol_enabled = true;
  std::span<const std::string_view> asset_scope_allow;
  std::span<const std::string_view> asset_scope_deny;

  std::span<const HttpAllowRule> http_allow_list;

  std::string_view package_name;
  std::string_view package_authors;
  std::string_view package_description;

  // The settings object of every extension, keyed by extension name, as JSON text.
  std::string_view plugins_json;

  // Where crash reports and release health go (a DSN); empty: the deployment reports nowhere.
  std::string_view crash_report_dsn;

  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
  std::span<const unsigned char> icon_rgba;
};

const BuildConfig& built_in_config();

}  // namespace dravnel::config
