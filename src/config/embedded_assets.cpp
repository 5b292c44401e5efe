#include "config/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace dravnel::config {

std::optional<std::string> brotli_decompress(std::string_view stream, std::uint64_t size) {
  // The index records every file's size, so the output is allocated once and a stream that
  // would write past it (or stop short of it) is corrupt.
  if (size > std::string().max_size()) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  std::size_t written = out.size();
  BrotliDecoderResult result =
      BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()),
                              &written, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || written != out.size()) return std::nullopt;
  return out;
}

const AssetEntry* EmbeddedAssets::find(std::string_view path) const {
  auto entries = table_.entries;
  auto it = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == entries.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> EmbeddedAssets::get(std::string_view path) const {
  const AssetEntry* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  if (entry->offset > table_.blob.size() ||
      entry->compressed_size > table_.blob.size() - entry->offset) {
    return std::nullopt;
  }
  return brotli_decompress(table_.blob.substr(entry->offset, entry->compressed_size), entry->size);
}

void EmbeddedAssets::iterate(
    const std::function<void(std::string_view path, std::string contents)>& visit) const {
  for (const AssetEntry& entry : table_.entries) {
    if (auto contents = get(entry.path)) visit(entry.path, std::move(*contents));
  }
}

std::vector<std::string> EmbeddedAssets::script_hashes(std::string_view /*page*/) const {
  // No page has hashes of its own; the list is the same for every page.
  return {table_.script_hashes.begin(), table_.script_hashes.end()};
}

}  // namespace dravnel::config
