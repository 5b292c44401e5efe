// The table built into this program against the web build it was packed from.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "config/embedded_assets.h"
#include "web_build.h"

namespace dravnel::config {
namespace {

namespace fs = std::filesystem;

TEST(EmbeddedWebInterface, EveryBuiltFileIsEmbeddedByteForByte) {
  EmbeddedAssets assets(embedded_asset_table());
  if (assets.empty()) GTEST_SKIP() << "this build embeds no web interface";
  fs::path dist = DRAVNEL_EMBEDDED_WEB_DIST;
  ASSERT_TRUE(fs::is_directory(dist)) << dist;

  auto listed = assets.script_hashes("/index.html");
  std::set<std::string> hashes(listed.begin(), listed.end());
  std::size_t files = 0;
  testing::for_each_built_file(dist, [&](const std::string& path, const std::string& contents) {
    ++files;
    auto got = assets.get(path);
    ASSERT_TRUE(got) << path;
    // Not EXPECT_EQ: a mismatch would print megabytes.
    EXPECT_TRUE(*got == contents) << path << " differs from the web build";
    if (testing::is_script(path)) {
      EXPECT_TRUE(hashes.contains(testing::csp_script_hash(contents))) << path;
    }
  });
  EXPECT_EQ(assets.size(), files);
  EXPECT_TRUE(assets.get("/index.html"));
}

}  // namespace
}  // namespace dravnel::config
