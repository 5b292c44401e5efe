#pragma once
// Which bundle is served: the start-up decisions, activation of a downloaded bundle, the page's
// confirmation and rollback. A sequence that was rolled back (unconfirmed at start-up, or on
// request) is remembered in <base>/rolled-back.json and never offered again by the update check.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "hotswap/config.h"
#include "hotswap/error.h"
#include "hotswap/meta.h"
#include "hotswap/semver.h"
#include "hotswap/state.h"
#include "hotswap/store.h"
#include "utils/json.h"

namespace dravnel::hotswap {

inline constexpr std::string_view kRolledBackName = "rolled-back.json";

struct HotswapVersionInfo {
  std::optional<std::string> version;
  std::uint64_t sequence = 0;
  std::string binary_version;
  bool active = false;
};
OrderedJson version_info_json(const HotswapVersionInfo& info);

// discard_on_upgrade and an application version strictly greater than min_binary_version.
bool should_discard(BinaryCachePolicy policy, const SemVer& app_version, const HotswapMeta& meta);
// single_launch: always; grace_period: once the count reached the maximum.
bool should_roll_back(const ConfirmationPolicy& policy, const HotswapMeta& meta);
// Abandons the version "current" names (pointer and directory removed, its sequence remembered)
// and points at the rollback target, if any. The target's metadata, or nothing for the built-in files.
std::optional<HotswapMeta> rollback_to_previous(const std::filesystem::path& base, const RollbackSelector& selector);
std::optional<std::filesystem::path> confirmed_or_none(const std::optional<std::filesystem::path>& dir);

// Sequences rolled back so far (empty when the file is missing or unreadable).
std::set<std::uint64_t> rolled_back_sequences(const std::filesystem::path& base);

// Pointer, cleanup, apply_version, "apply". `dir` is the version directory of `manifest`.
HsResult<std::string> activate(HotswapState& state, const HotswapManifest& manifest,
                               const std::filesystem::path& dir);
// The running state follows the activated manifest; the served directory switches.
HsStatus apply_version(HotswapState& state, const HotswapManifest& manifest);
// The page started well with the current bundle: confirmed, count 0, "ready-confirmed".
HsStatus confirm_ready(HotswapState& state);
// Rollback asked for by the page.
HsResult<HotswapVersionInfo> rollback_on_request(HotswapState& state);

}  // namespace dravnel::hotswap
