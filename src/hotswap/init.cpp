/*
 * Decides at start-up whether a stored bundle or the built-in files are served, and prepares the
 * state that later commands work on. hotswap_init_with reads and checks the settings first, then
 * lets choose_bundle pick a directory, wraps the context's asset provider around that choice and
 * returns a set-up function holding the start-up values. The asset provider and the later state
 * share one LiveDir object. choose_bundle can change the disk: it may delete a bundle, roll back
 * to another or count a launch, so it should run once per start.
 */
#include "hotswap/init.h"

#include "hotswap/activation.h"
#include "hotswap/assets.h"
#include "hotswap/semver.h"
#include "utils/log.h"
#include "utils/os_error.h"

namespace dravnel::hotswap {
namespace {

constexpr std::string_view kRootTarget = "dravnel::hotswap";
constexpr std::string_view kUpdaterTarget = "dravnel::hotswap::updater";
constexpr std::string_view kAssetsTarget = "dravnel::hotswap::assets";

// Steps 9 to 11 of start-up: the directory to serve, or nothing for the built-in files.
std::optional<std::filesystem::path> choose_bundle(const HotswapConfig& config, const std::filesystem::path& base,
                                                   const std::string& binary_version) {
  // The checks run from cheap to final: pointer, metadata, version fit, cache policy,
  // confirmation. Returning nullopt from the early ones leaves the stored files alone, so the same
  // bundle is considered again at the next start.
  auto dir = resolve_current_pointer(base);
  if (!dir) return std::nullopt;
  auto meta = read_meta(*dir);
  if (!meta) {
    log::warn(kUpdaterTarget, "[hotswap] Failed to read metadata from {}. Falling back to embedded.", dir->string());
    return std::nullopt;
  }
  auto min = parse_semver(meta->min_binary_version);
  if (!min) {
    log::warn(kUpdaterTarget, "[hotswap] Invalid semver in min_binary_version '{}': {}. Falling back to embedded.",
              meta->min_binary_version, min.error());
    return std::nullopt;
  }
  auto app = parse_semver(binary_version);
  if (!app) {
    log::warn(kUpdaterTarget, "[hotswap] Invalid semver in binary_version '{}': {}. Falling back to embedded.",
              binary_version, app.error());
    return std::nullopt;
  }
  // A bundle that needs 1.3.0 is passed over by binary 1.2.0 but not by 1.3.0 itself.
  if (*app < *min) {
    log::warn(kUpdaterTarget, "[hotswap] Cached v{} requires binary >= {}, current is {}. Falling back to embedded.",
              meta->version, meta->min_binary_version, binary_version);
    return std::nullopt;
  }
  // The policy is asked before the confirmed flag is looked at, so even a confirmed bundle can be
  // discarded.
  if (should_discard(config.binary_cache_policy, *app, *meta)) {
    log::info(kUpdaterTarget, "[hotswap] Binary cache policy discards cached v{} (binary={}, min={}).",
              meta->version, binary_version, meta->min_binary_version);
    std::error_code ec;
    // The pointer goes before the tree, so a crash between the two leaves an unused directory
    // rather than a pointer to a half-deleted one. remove also returns false for a file that is
    // already gone, hence the extra test of `ec`.
    if (!std::filesystem::remove(base / kCurrentName, ec) && ec)
      log::warn(kUpdaterTarget, "[hotswap] Failed to remove current pointer: {}", error_code_text(ec));
    if (auto removed = remove_version_tree(*dir); !removed)
      log::warn(kUpdaterTarget, "[hotswap] Failed to remove version dir {}: {}", dir->string(), removed.error());
    return std::nullopt;
  }
  // A confirmed bundle is served without rewriting its metadata.
  if (meta->confirmed) return dir;
  if (should_roll_back(config.confirmation_policy, *meta)) {
    log::warn(kUpdaterTarget, "[hotswap] v{}: was not confirmed (notifyReady not called). Rolling back.", meta->version);
    PolicyRollbackSelector selector(config.rollback_policy);
    (void)rollback_to_previous(base, selector);
    // The pointer is read again because the rollback may have moved it; `dir` still names the
    // bundle that was given up, whatever the rollback returned.
    return confirmed_or_none(resolve_current_pointer(base));
  }
  // Counted after the policy was asked, so the policy sees earlier launches only: it gets 0 on the
  // first start, and 1 is stored for the second.
  ++meta->unconfirmed_launch_count;
  log::info(kUpdaterTarget, "[hotswap] v{} unconfirmed (launch {}), keeping for now.", meta->version,
            meta->unconfirmed_launch_count);
  // A failed write does not stop the bundle from being served, but the next start then sees the
  // old count.
  if (auto written = write_meta(*dir, *meta); !written)
    log::error(kUpdaterTarget, "[hotswap] Failed to persist unconfirmed launch count for {}: {}", dir->string(),
               written.error().message());
  return dir;
}

}  // namespace

HsResult<std::pair<config::AppContext, HotswapExtension>> hotswap_init_with(config::AppContext context,
                                                                            const InitOptions& options) {
  std::string settings_text;
  // A text given in the options wins outright; the configuration is not consulted even if that
  // text turns out to be invalid.
  if (options.settings_json) {
    settings_text = *options.settings_json;
  } else if (const auto* settings = config::plugin_settings(context.config, config::kHotswapExtension)) {
    settings_text = settings->dump();
  } else {
    return hs_fail(ErrorKind::Config, std::string(kMissingOrInvalidConfig) + std::string(kConfigFileName));
  }
  auto config = HS_TRY(parse_hotswap_config(settings_text));
  // Must stay ahead of the resolver and the URL check, which both dereference the endpoint.
  if (!config.endpoint) return hs_fail(ErrorKind::Config, std::string(kEndpointRequired));
  auto resolver = std::make_shared<const UpdateResolver>(*config.endpoint, config.headers,
                                                         options.timings.check_timeout, config.require_https);
  const std::string binary_version = options.binary_version.value_or(context.config.version);
  if (binary_version.empty())
    log::warn(kRootTarget, "[hotswap] No 'version' set in {}. Binary compatibility checks will not work correctly.",
              kConfigFileName);
  const auto home_base = options.base_dir ? options.base_dir : hotswap_base_dir();
  // An insecure endpoint fails here, before the bundle directory is created and before
  // choose_bundle can alter stored bundles.
  HS_TRY(check_secure_url(*config.endpoint, config.require_https));
  // Without a private place for bundles the built-in files are served and downloads fail there.
  const auto base = home_base.value_or(std::filesystem::path("/nonexistent/cn.dravnel/hotswap"));
  if (!home_base) log::warn(kRootTarget, "[hotswap] No private data directory; serving the built-in files");
  std::error_code ec;
  if (home_base) std::filesystem::create_directories(base, ec);  // a failure shows later as "no stored bundle"

  // The placeholder path is never searched; without a home directory the choice is the built-in
  // files.
  const auto chosen = home_base ? choose_bundle(config, base, binary_version) : std::nullopt;
  std::uint64_t sequence = 0;
  std::optional<std::string> version;
  if (chosen) {
    // Read afresh because a rollback inside choose_bundle may have returned another directory than
    // the one it first examined. With built-in files, or if this read fails, the sequence stays 0
    // and the version empty.
    if (auto meta = read_meta(*chosen)) {
      sequence = meta->sequence;
      version = meta->version;
    }
  }
  // Created even when nothing was chosen, so that the provider and the state have a common object
  // to refer to.
  auto live_dir = std::make_shared<LiveDir>();
  live_dir->dir = chosen;
  if (chosen) {
    log::info(kAssetsTarget, "[hotswap] Serving assets from: {}", chosen->string());
  } else {
    log::info(kAssetsTarget, "[hotswap] No cached assets found, using embedded assets");
  }
  // The previous provider is moved into the wrapper, so anything that needs the unwrapped one must
  // take it before this line.
  context.assets = std::make_shared<const HotswapAssets>(std::move(context.assets), live_dir);

  HotswapExtension extension;
  // Everything is captured by value since the function runs after this one has returned.
  // `resolver` and `live_dir` are shared pointers, so the state gets the same objects and not
  // copies.
  extension.setup = [config, binary_version, base, resolver, live_dir, sequence, version,
                     timings = options.timings](std::shared_ptr<platform::EventSink> events) {
    auto state = std::make_shared<HotswapState>();
    state->pubkey = config.pubkey;
    state->binary_version = binary_version;
    state->base_dir = base;
    state->resolver = resolver;
    state->live_dir = live_dir;
    // The state owns its own selectors; the one used during start-up lived only for that rollback.
    state->rollback_selector = std::make_unique<PolicyRollbackSelector>(config.rollback_policy);
    state->retention_selector = std::make_unique<LimitRetentionSelector>(config.max_retained_versions);
    state->max_bundle_size = config.max_bundle_size;
    state->max_retries = config.max_retries;
    state->require_https = config.require_https;
    state->timings = timings;
    state->events = std::move(events);
    (void)state->runtime_headers.set(config.headers);
    (void)state->runtime_channel.set(config.channel);
    (void)state->current_sequence.set(sequence);
    (void)state->current_version.set(version);
    return state;
  };
  return std::pair{std::move(context), std::move(extension)};
}

Result<std::pair<config::AppContext, HotswapExtension>> hotswap_init(config::AppContext context,
                                                                     const InitOptions& options) {
  auto result = hotswap_init_with(std::move(context), options);
  // Callers of this form lose the error kind and keep only its text.
  if (!result) return fail(result.error().diagnostic());
  return std::move(*result);
}

}  // namespace dravnel::hotswap
