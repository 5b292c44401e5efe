/*
 * Derives a content type from what follows the last dot in a path's final segment, compared in
 * lower case with a small fixed table. A name without a match gets the generic binary type, so
 * callers need no failure branch.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "config/asset_provider.h"

namespace dravnel::config {
namespace {

constexpr std::string_view kDefaultMimeType = "application/octet-stream";

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kMimeTypes = {{
    // Module scripts and module workers are refused under any other type.
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"html", "text/html"},
    {"json", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"wasm", "application/wasm"},
    {"txt", "text/plain"},
    // The PDF renderer's character maps and Type 1 fonts are plain binary data.
    {"bcmap", "application/octet-stream"},
    {"pfb", "application/octet-stream"},
}};

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  // Without a slash, npos + 1 wraps to 0 and the whole path is the name. Cutting directories off
  // first keeps the dot in "/v1.2/LICENSE" from counting.
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: "/.json" gets the default.
  if (dot == std::string_view::npos || dot == 0) return kDefaultMimeType;
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [ext, type] : kMimeTypes) {
    if (ext == extension) return type;
  }
  return kDefaultMimeType;
}

}  // namespace dravnel::config
