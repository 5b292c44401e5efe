#pragma once
// The per-version metadata file "hotswap-meta.json" and the update descriptor the service sends.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "hotswap/error.h"
#include "utils/result.h"

namespace dravnel::hotswap {

inline constexpr std::string_view kMetaFileName = "hotswap-meta.json";

struct HotswapMeta {
  std::string version;
  std::uint64_t sequence = 0;
  std::string min_binary_version;
  bool confirmed = false;
  std::uint32_t unconfirmed_launch_count = 0;
  bool operator==(const HotswapMeta&) const = default;
};

struct HotswapManifest {
  std::string version;
  std::uint64_t sequence = 0;
  std::string url;
  std::string signature;
  std::string min_binary_version;
  std::optional<bool> mandatory;
  std::optional<std::uint64_t> bundle_size;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// The writer's exact text: the five keys in order, two-space indent, no final line break.
std::string meta_text(const HotswapMeta& meta);
// One JSON object; other keys ignored; a repeated key, a missing required key, a wrong type or
// text that is not UTF-8 fails (the caller treats that as "no usable metadata").
Result<HotswapMeta> parse_meta(std::string_view text);

// <dir>/hotswap-meta.json read and parsed.
Result<HotswapMeta> read_meta(const std::filesystem::path& version_dir);
// Written to a temporary file beside it (mode 0600, flushed to disk) and renamed over
// <dir>/hotswap-meta.json, so a crash leaves the old or the new content, never a torn file.
HsStatus write_meta(const std::filesystem::path& version_dir, const HotswapMeta& meta);

// The service's JSON manifest; the error is the reader's description.
Result<HotswapManifest> parse_manifest(std::string_view text);

// Writes `bytes` to `path` through "<path>.tmp" + fsync + rename + fsync of the directory.
HsStatus write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                               unsigned mode);
// The two halves: the whole content written and flushed to `path` (created with `mode`), and a
// rename that reaches the disk with its directory.
HsStatus write_synced(const std::filesystem::path& path, std::string_view bytes, unsigned mode);
HsStatus rename_synced(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace dravnel::hotswap
