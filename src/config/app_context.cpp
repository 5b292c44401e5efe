/*
 * Turns the constant build data into the AppContext that the program runs on. The configuration is
 * copied into owned strings, with the extension settings parsed from JSON text, and the capability
 * tables are then built from the asset scopes of that configuration. Missing or malformed
 * extension settings end the build with an exception.
 */
#include "config/app_context.h"

#include <stdexcept>
#include <string>

#include "config/build_config.h"
#include "config/capabilities.h"
#include "config/embedded_assets.h"

namespace dravnel::config {
namespace {

using nlohmann::ordered_json;

std::vector<std::string> to_strings(std::span<const std::string_view> views) {
  return {views.begin(), views.end()};
}

// The generator has already checked every member read here, so a failure means the generated
// source was edited by hand; it ends the builder, which start-up reports and exits on.
const ordered_json& member(const ordered_json& object, std::string_view name) {
  // For a value that is not an object, find also returns end(), so a parent of the wrong type
  // gives this same error.
  auto it = object.find(name);
  if (it == object.end()) {
    throw std::logic_error("generated configuration lacks `" + std::string(name) + "`");
  }
  return *it;
}

AppConfig make_config(const BuildConfig& build) {
  AppConfig config;
  config.product_name = build.product_name;
  config.version = build.version;
  config.identifier = build.identifier;
  config.dev_url = build.dev_url;
  config.frontend_dist = build.frontend_dist;
  // No policy is injected into responses: the entry page carries its own.
  config.csp = std::nullopt;
  config.asset_protocol.enabled = build.asset_protocol_enabled;
  config.asset_protocol.scope = to_strings(build.asset_scope_allow);
  config.asset_protocol.deny_scope = to_strings(build.asset_scope_deny);

  // The references taken below point into config.plugins, so it has to be filled first and left
  // unchanged while they are in use.
  config.plugins = ordered_json::parse(build.plugins_json);
  const auto& deep_link = member(config.plugins, kDeepLinkExtension);
  // From {"deep-link": {"desktop": {"schemes": ["dravnel"]}}} this reads ["dravnel"]. A value of
  // another type makes get() throw.
  config.deep_link_schemes =
      member(member(deep_link, "desktop"), "schemes").get<std::vector<std::string>>();
  const auto& updater = member(config.plugins, kUpdaterExtension);
  config.updater.endpoints = member(updater, "endpoints").get<std::vector<std::string>>();
  config.updater.pubkey = member(updater, "pubkey").get<std::string>();
  const auto& hotswap = member(config.plugins, kHotswapExtension);
  config.hotswap.channel = member(hotswap, "channel").get<std::string>();
  config.hotswap.endpoint = member(hotswap, "endpoint").get<std::string>();
  config.hotswap.pubkey = member(hotswap, "pubkey").get<std::string>();
  return config;
}

}  // namespace

// The result points into the given config, so it is valid only while that config lives and its
// plugins are unchanged. A default-made config holds a JSON null there and gives a null pointer.
const nlohmann::ordered_json* plugin_settings(const AppConfig& config, std::string_view extension) {
  if (!config.plugins.is_object()) return nullptr;
  auto it = config.plugins.find(extension);
  return it == config.plugins.end() ? nullptr : &*it;
}

AppContext build_context_from(const BuildConfig& build,
                              std::shared_ptr<const AssetProvider> assets) {
  AppContext context;
  // Has to come before the capability tables, which take their asset scopes from context.config
  // and not from build.
  context.config = make_config(build);
  context.assets = std::move(assets);
  context.default_icon.width = build.icon_width;
  context.default_icon.height = build.icon_height;
  // The length is passed along because pixel data may contain zero bytes; a 32x32 icon gives 32 *
  // 32 * 4 = 4,096 bytes.
  context.default_icon.rgba.assign(reinterpret_cast<const char*>(build.icon_rgba.data()),
                                   build.icon_rgba.size());
  context.package.name = build.product_name;
  context.package.package_name = build.package_name;
  context.package.version = build.version;
  context.package.semver = {build.version_major, build.version_minor, build.version_patch};
  context.package.authors = build.package_authors;
  context.package.description = build.package_description;
  context.capabilities = std::make_shared<const CapabilityTables>(
      CapabilityTables::create(build.http_allow_list, context.config.asset_protocol.scope,
                               context.config.asset_protocol.deny_scope));
  return context;
}

AppContext build_context() {
  return build_context_from(built_in_config(),
                            std::make_shared<const EmbeddedAssets>(embedded_asset_table()));
}

}  // namespace dravnel::config
