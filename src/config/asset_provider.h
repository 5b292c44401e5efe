#pragma once
// What the web view's app:// scheme serves: the interface's files by absolute path
// ("/index.html", "/assets/index-1a2b3c4d.js"). The built-in table implements it; front-end hot
// swap wraps it with the active bundle first.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dravnel::config {

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // The file's decompressed bytes; nullopt when there is no such file (or it cannot be read).
  // Exact match: "index.html" and "/INDEX.HTML" are not "/index.html".
  virtual std::optional<std::string> get(std::string_view path) const = 0;
};

// MIME type served for a path, by extension (".js"/".mjs" -> "text/javascript", ...).
std::string_view mime_type_for(std::string_view path);

}  // namespace dravnel::config
