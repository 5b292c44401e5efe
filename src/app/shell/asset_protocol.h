#pragma once
// asset://localhost/<percent-encoded absolute path>: local files the page may show (attachments,
// cached application icons), within the asset-protocol scope of the capability tables. It is an
// origin of its own with no bridge; answers are never HTML or script, carry nosniff and a
// sandboxing policy, so a file opened as a document cannot run anything.
#include <string>
#include <string_view>

#include "config/app_context.h"

namespace dravnel::app::shell {

inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetDocumentPolicy = "default-src 'none'; style-src 'unsafe-inline'; sandbox";

struct AssetFile {
  int status = 404;  // 200, 403 (outside the scope) or 404
  std::string body;
  std::string mime = "text/plain";
};

// The served type: images, PDF, audio, video and fonts keep theirs; everything else is
// application/octet-stream.
std::string asset_mime_for(std::string_view path);

// Reads the file named by the (already percent-decoded) request path.
AssetFile serve_asset(const config::AppContext& context, std::string_view path);

}  // namespace dravnel::app::shell
