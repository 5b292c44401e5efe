/*
 * Answers a request for a local file in stages: the capability check turns the requested path into
 * a resolved one, and only that path is then tested, read and typed. Each refusal or miss returns
 * early with a short plain-text body.
 */
#include "app/shell/asset_protocol.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <utility>

#include "config/capabilities.h"
#include "utils/log.h"

namespace dravnel::app::shell {
namespace {

constexpr std::string_view kLogTarget = "dravnel::app::shell::asset";

// Keys carry the dot and are lower case, the form asset_mime_for builds before comparing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes = {{
    {".png", "image/png"},   {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},   {".webp", "image/webp"},     {".bmp", "image/bmp"},
    {".ico", "image/x-icon"}, {".svg", "image/svg+xml"},  {".avif", "image/avif"},
    {".pdf", "application/pdf"}, {".mp3", "audio/mpeg"},  {".wav", "audio/wav"},
    {".ogg", "audio/ogg"},   {".mp4", "video/mp4"},       {".webm", "video/webm"},
    {".woff2", "font/woff2"}, {".ttf", "font/ttf"},       {".otf", "font/otf"},
}};

}  // namespace

std::string asset_mime_for(std::string_view path) {
  const auto dot = path.rfind('.');
  // A slash after the last dot means the dot belongs to a directory: "/v1.2/readme" has no
  // extension.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
    return "application/octet-stream";
  std::string ext(path.substr(dot));
  // The unsigned char parameter matters, since std::tolower is undefined for negative values,
  // which bytes above 127 can be as plain char.
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

AssetFile serve_asset(const config::AppContext& context, std::string_view path) {
  if (!context.config.asset_protocol.enabled || !context.capabilities)
    return AssetFile{403, "Forbidden", "text/plain"};
  auto resolved = context.capabilities->check_asset_path(path);
  if (!resolved) {
    // The reason goes to the log only; the page gets the same "Forbidden" as when the protocol is
    // disabled.
    log::warn(kLogTarget, "[asset] refused: {}", resolved.error());
    return AssetFile{403, "Forbidden", "text/plain"};
  }
  std::error_code ec;
  // Directories and paths that cannot be inspected end here as 404; with the error code passed in,
  // a failed check does not throw.
  if (!std::filesystem::is_regular_file(*resolved, ec)) return AssetFile{404, "Not Found", "text/plain"};
  std::ifstream in(*resolved, std::ios::binary);
  if (!in) return AssetFile{404, "Not Found", "text/plain"};
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return AssetFile{200, std::move(body), asset_mime_for(resolved->string())};
}

}  // namespace dravnel::app::shell
