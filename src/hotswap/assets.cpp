/*
 * Answers asset requests from the active bundle on disk and, failing that, from a built-in
 * provider. A key is checked, made relative and tried under the live directory with three endings
 * in turn. The shared lock is held until the bytes are in memory, so one request sees one bundle
 * throughout.
 */
#include "hotswap/assets.h"

#include <fstream>
#include <iterator>

#include "utils/log.h"

namespace dravnel::hotswap {
namespace {

constexpr std::string_view kLogTarget = "dravnel::hotswap::assets";

// A regular file (links followed) read whole.
std::optional<std::string> read_ota_file(const std::filesystem::path& path) {
  std::error_code ec;
  // The error-code form does not throw; a missing path or a directory gives nullopt, and the
  // caller goes on to its next name.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::string> bundle_relative_key(std::string_view key) {
  while (key.starts_with('/')) key.remove_prefix(1);
  if (key.empty() || key.find('\0') != std::string_view::npos) return std::nullopt;
  bool first = true;
  std::size_t start = 0;
  // Walks the components between slashes: "a/../b" yields "a", then "..", and is refused. After
  // the last component start becomes size() + 1, which ends the loop.
  while (start <= key.size()) {
    auto end = key.find('/', start);
    if (end == std::string_view::npos) end = key.size();
    const auto part = key.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (first && part == ".") return std::nullopt;
    if (!part.empty()) first = false;
    start = end + 1;
  }
  return std::string(key);
}

std::optional<config::AssetHit> HotswapAssets::from_bundle(std::string_view key) const {
  std::shared_lock lock(live_dir_->mutex);
  if (live_dir_->marked || !live_dir_->dir) return std::nullopt;
  // Refers into the shared state, so it must not be used once the lock is released.
  const auto& dir = *live_dir_->dir;
  log::debug(kLogTarget, "[hotswap] Asset request: key={}, dir={}", key, dir.string());
  auto relative = bundle_relative_key(key);
  if (!relative) {
    log::debug(kLogTarget, "[hotswap] Key validation failed for: {}", key);
    return std::nullopt;
  }
  log::debug(kLogTarget, "[hotswap] Validated key -> relative={}", *relative);
  static constexpr std::pair<std::string_view, std::string_view> kTries[] = {
      {"", "[hotswap] Serving from OTA: {}"},
      {".html", "[hotswap] Serving from OTA (html fallback): {}"},
      {"/index.html", "[hotswap] Serving from OTA (index fallback): {}"},
  };
  for (const auto& [suffix, message] : kTries) {
    const std::string name = *relative + std::string(suffix);
    if (auto bytes = read_ota_file(dir / name)) {
      log::debug(kLogTarget, fmt::runtime(message), name);
      // The hit names the file found, not the key: "/about" answered by about.html is reported as
      // "/about.html".
      return config::AssetHit{std::move(*bytes), "/" + name};
    }
  }
  log::debug(kLogTarget, "[hotswap] OTA miss, falling back to embedded: {}", *relative);
  return std::nullopt;
}

std::optional<config::AssetHit> HotswapAssets::lookup(std::string_view key) const {
  // The lock is released when from_bundle returns; the built-in provider is asked without it and
  // gets the key unchanged.
  if (auto hit = from_bundle(key)) return hit;
  return built_in_ ? built_in_->lookup(key) : std::nullopt;
}

std::optional<std::string> HotswapAssets::get(std::string_view key) const {
  auto hit = lookup(key);
  if (!hit) return std::nullopt;
  return std::move(hit->bytes);
}

}  // namespace dravnel::hotswap
