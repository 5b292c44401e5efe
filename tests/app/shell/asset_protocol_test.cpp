/*
 * Checks which files serve_asset hands out: those under .dravnel/attachments are served, with an
 * HTML file given a type that a browser will not render as a page. Other paths get an error
 * status.
 */
#include "app/shell/asset_protocol.h"

#include <gtest/gtest.h>

#include <vector>

#include "config/app_context.h"
#include "support/temp_dir.h"

namespace dravnel::app::shell {
namespace {

TEST(AssetProtocol, ServesAttachmentsOnlyAndNeverAsPage) {
  testing::TempDir dir;
  const auto image = dir.write(".dravnel/attachments/owner/pic.png", "png bytes");
  const auto page = dir.write(".dravnel/attachments/owner/page.html", "<script>alert(1)</script>");
  const auto secret = dir.write("secret.png", "not for the page");
  const auto context = config::build_context();
  struct Case {
    const char* name;
    std::string path;
    int status;
    std::string mime;
  };
  // secret.png exists, so its 403 comes from the scope and not from a failed read, while a missing
  // file inside the scope gives 404. The path with .. begins under attachments but resolves to
  // secret.png, so comparing only the start of the raw text would let it through.
  const std::vector<Case> cases = {
      {"an attachment image", image.string(), 200, "image/png"},
      {"an attachment page is only bytes", page.string(), 200, "application/octet-stream"},
      {"a file outside the scope", secret.string(), 403, "text/plain"},
      {"a way out through ..", (dir / ".dravnel/attachments/../../secret.png").string(), 403, "text/plain"},
      {"a missing attachment", (dir / ".dravnel/attachments/owner/none.png").string(), 404, "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto served = serve_asset(context, c.path);
    EXPECT_EQ(served.status, c.status);
    EXPECT_EQ(served.mime, c.mime);
  }
  EXPECT_EQ(serve_asset(context, image.string()).body, "png bytes");
}

}  // namespace
}  // namespace dravnel::app::shell
