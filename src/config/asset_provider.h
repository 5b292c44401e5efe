#pragma once
// What the web view's app:// scheme serves: the interface's files by absolute path
// ("/index.html", "/assets/index-1a2b3c4d.js"). The built-in table implements it; front-end hot
// swap wraps it with the active bundle first.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dravnel::config {

// A file found for a request, with the path of the file actually served (which decides its MIME
// type: "/settings" may be answered by "/settings.html").
struct AssetHit {
  std::string bytes;
  std::string served_path;
};

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // The file's decompressed bytes; nullopt when there is no such file (or it cannot be read).
  // Exact match: "index.html" and "/INDEX.HTML" are not "/index.html".
  virtual std::optional<std::string> get(std::string_view path) const = 0;
  // The same with the served path; a provider that resolves names itself overrides it.
  virtual std::optional<AssetHit> lookup(std::string_view path) const {
    auto bytes = get(path);
    if (!bytes) return std::nullopt;
    return AssetHit{std::move(*bytes), std::string(path)};
  }
};

// MIME type served for a path, by extension (".js"/".mjs" -> "text/javascript", ...).
std::string_view mime_type_for(std::string_view path);

}  // namespace dravnel::config
