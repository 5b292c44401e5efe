#pragma once
// The asset provider the window serves from: the active bundle's directory first, the built-in
// table for everything the bundle lacks (and for everything while no bundle is active).
//
// A key is looked up as <dir>/<rel>, <dir>/<rel>.html and <dir>/<rel>/index.html, where <rel> is
// the key without its leading slashes. A key that is empty, starts with a "." component or holds a
// ".." component is never looked up in the bundle. The read side of the `live_dir` lock is held
// while the bundle is tried, so activation and rollback wait for a lookup in progress.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/asset_provider.h"
#include "hotswap/state.h"

namespace dravnel::hotswap {

// The key without leading slashes when it may be looked up in a bundle: not empty, no leading "."
// component, no ".." component (empty and "." components after the first are dropped: "a//b/./c"
// is fine).
std::optional<std::string> bundle_relative_key(std::string_view key);

class HotswapAssets final : public config::AssetProvider {
 public:
  HotswapAssets(std::shared_ptr<const config::AssetProvider> built_in, std::shared_ptr<LiveDir> live_dir)
      : built_in_(std::move(built_in)), live_dir_(std::move(live_dir)) {}

  std::optional<std::string> get(std::string_view key) const override;
  std::optional<config::AssetHit> lookup(std::string_view key) const override;

 private:
  std::optional<config::AssetHit> from_bundle(std::string_view key) const;

  std::shared_ptr<const config::AssetProvider> built_in_;
  std::shared_ptr<LiveDir> live_dir_;
};

}  // namespace dravnel::hotswap
