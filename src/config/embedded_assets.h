#pragma once
// The web interface built into the program: every file of the web build as one brotli stream in
// a blob embedded at link time, with an index sorted by path (byte order) for exact lookup.
// tools/asset-pack generates the index and the blob and checks at build time that every entry
// decompresses to the file it came from.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_provider.h"

namespace dravnel::config {

struct AssetEntry {
  std::string_view path;     // "/index.html"
  std::uint64_t offset = 0;  // of the brotli stream in the blob
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;  // decompressed
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // sorted by path
  std::string_view blob;
  // "'sha256-<base64>'" of every .js and .mjs file, in entry order.
  std::span<const std::string_view> script_hashes;
};

// The table generated from the web build (empty in builds without the web interface).
const AssetTable& embedded_asset_table();

// Decompresses one brotli stream that must yield exactly `size` bytes; nullopt otherwise
// (corrupt or truncated stream, trailing bytes, wrong length).
std::optional<std::string> brotli_decompress(std::string_view stream, std::uint64_t size);

class EmbeddedAssets final : public AssetProvider {
 public:
  // The table's views must outlive this object (the generated table lives for the process).
  explicit EmbeddedAssets(const AssetTable& table) : table_(table) {}

  // Exact path match; an entry that fails to decompress is treated as missing.
  std::optional<std::string> get(std::string_view path) const override;

  // Each (path, contents) in slot order; entries that fail to decompress are skipped.
  void iterate(const std::function<void(std::string_view path, std::string contents)>& visit) const;

  // The script hash list followed by the page's own list, which is always empty.
  std::vector<std::string> script_hashes(std::string_view page) const;

  std::size_t size() const { return table_.entries.size(); }
  bool empty() const { return table_.entries.empty(); }
  const AssetTable& table() const { return table_; }

 private:
  const AssetEntry* find(std::string_view path) const;

  AssetTable table_;
};

}  // namespace dravnel::config
