// The asset provider: the bundle first, the built-in files for the rest.
#include <gtest/gtest.h>

#include "fixture.h"
#include "hotswap/assets.h"

namespace dravnel::hotswap {
namespace {

using namespace testing;

// Answers only a few fixed keys and repeats the key in its reply, so a test can see that the path
// arrived unchanged.
class FakeBuiltIn final : public config::AssetProvider {
 public:
  std::optional<std::string> get(std::string_view path) const override {
    if (path == "/index.html" || path == "/font.woff2" || path == "///" || path == "./x" || path == "/a/../b")
      return "built-in " + std::string(path);
    return std::nullopt;
  }
};

TEST(HotswapAssets, LookupTable) {
  TempDir bundle;
  bundle.write("index.html", "bundle index");
  bundle.write("settings.html", "bundle settings");
  bundle.write("docs/index.html", "bundle docs");
  bundle.write("a/b/c", "bundle abc");
  // This file and `b` are what "./x" and "/a/../b" would reach if the lookup resolved dots. Their
  // rows expect the built-in reply instead.
  bundle.write("x", "bundle x");
  bundle.write("b", "bundle b");
  auto live = std::make_shared<LiveDir>();
  HotswapAssets assets(std::make_shared<FakeBuiltIn>(), live);

  EXPECT_EQ(assets.get("/index.html"), "built-in /index.html") << "no bundle active";
  // The provider is not rebuilt: it shares `live` with the test, so changing the directory affects
  // the next lookup.
  live->dir = bundle.path();
  struct Case {
    const char* key;
    std::optional<std::string> bytes;
    // A bundle hit reports the file found with a leading slash, so "/docs" gives
    // "/docs/index.html". A built-in hit reports the key as it was asked for.
    std::string served;
  } cases[] = {
      {"/index.html", "bundle index", "/index.html"},
      {"/settings", "bundle settings", "/settings.html"},
      {"/docs", "bundle docs", "/docs/index.html"},
      {"a//b/./c", "bundle abc", "/a//b/./c"},
      {"///", "built-in ///", "///"},
      {"./x", "built-in ./x", "./x"},
      {"/a/../b", "built-in /a/../b", "/a/../b"},
      {"/font.woff2", "built-in /font.woff2", "/font.woff2"},
      {"/missing.js", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto hit = assets.lookup(c.key);
    EXPECT_EQ(hit ? std::optional(hit->bytes) : std::nullopt, c.bytes) << c.key;
    // A miss has no served path to compare, so only its missing bytes are checked.
    if (hit) EXPECT_EQ(hit->served_path, c.served) << c.key;
  }
  live->dir.reset();
  EXPECT_EQ(assets.get("/index.html"), "built-in /index.html") << "after a rollback to the built-in files";
  live->dir = bundle.path();
  live->marked = true;
  EXPECT_EQ(assets.get("/index.html"), "built-in /index.html") << "a marked lock is ignored";
}

}  // namespace
}  // namespace dravnel::hotswap
