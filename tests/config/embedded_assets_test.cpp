/*
 * Checks that packed, Brotli-compressed assets come back byte for byte by path, and that a damaged
 * entry is reported as missing without harming the others. Two tests read a table linked into the
 * program and one of them compares it with the build directory on disk. Another builds its own
 * small blob through compress() and then alters one entry's numbers. The last covers the mapping
 * from a path's extension to its media type, which needs no table.
 */
#include "config/embedded_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "web_build.h"

namespace dravnel::config::testing {
// Declared by hand because no included header is relied on for it; the definition is linked in and
// must match the directory that DRAVNEL_MINI_DIST names.
const AssetTable& mini_asset_table();
}

namespace dravnel::config {
namespace {

namespace fs = std::filesystem;

std::string compress(std::string_view text) {
  // The encoder writes into a buffer that must already have its full size, so the string starts at
  // the worst-case length plus 16 spare bytes.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  // In and out parameter: it holds the capacity before the call and the number of bytes written
  // after it, which resize() then uses to cut off the unused tail.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Walks the directory rather than the table, so a file the packer left out shows up as a failed
// get(). The size comparison afterwards catches the opposite, a table entry with no file behind
// it.
TEST(MiniAssetTable, EveryFileComesBackByItsExactPath) {
  EmbeddedAssets assets(testing::mini_asset_table());
  std::set<std::string> expected_hashes;
  std::size_t files = 0;
  testing::for_each_built_file(DRAVNEL_MINI_DIST,
                               [&](const std::string& path, const std::string& contents) {
                                 ++files;
                                 EXPECT_EQ(assets.get(path), contents) << path;
                                 if (testing::is_script(path))
                                   expected_hashes.insert(testing::csp_script_hash(contents));
                               });
  EXPECT_EQ(assets.size(), files);
  auto hashes = assets.script_hashes("/index.html");
  EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()), expected_hashes);
  // The set comparison above hides repeated hashes; equal sizes show that the list holds no
  // duplicates.
  EXPECT_EQ(hashes.size(), expected_hashes.size());
}

TEST(MiniAssetTable, LookupIsExact) {
  EmbeddedAssets assets(testing::mini_asset_table());
  // Each path differs slightly from a real one: no leading slash, other case, an extra slash, a
  // directory, a cut extension. The last is the 11 characters of "/index.html" plus a NUL; the
  // explicit length 12 keeps that NUL, which a plain literal would lose and so become the valid
  // path.
  const std::string near_misses[] = {"index.html",
                                     "/INDEX.HTML",
                                     "/index.html/",
                                     "//index.html",
                                     "/",
                                     "",
                                     "/assets",
                                     "/assets/",
                                     "/index.htm",
                                     std::string("/index.html\0", 12)};
  for (const auto& path : near_misses) {
    EXPECT_FALSE(assets.get(path)) << path;
  }
  EXPECT_TRUE(assets.get("/index.html"));
}

// Slot order means ascending byte order of the paths. Calling get() inside the callback also ties
// both ways of reading to the same contents.
TEST(MiniAssetTable, IteratesInSlotOrder) {
  EmbeddedAssets assets(testing::mini_asset_table());
  std::vector<std::string> paths;
  assets.iterate([&](std::string_view path, std::string contents) {
    EXPECT_EQ(assets.get(path), contents);
    paths.emplace_back(path);
  });
  EXPECT_EQ(paths.size(), assets.size());
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
}

// Three entries laid out by hand, one of them damaged as each case says; the damaged entry reads
// as missing and its neighbours still read.
TEST(DamagedAssetTable, DamagedEntryReadsAsMissing) {
  // The second file is 3006 bytes, mostly one repeated letter, and sits between two others so that
  // harm to either neighbour would show.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"/a.js", "console.log('a');"},
      {"/b.css", std::string(3000, 'b') + "body{}"},
      {"/c.html", "<p>c</p>"},
  };
  struct Case {
    const char* behaviour;
    std::uint64_t trim_stream;   // bytes cut from the end of b's stream
    std::int64_t size_change;    // change of b's recorded size
    std::uint64_t offset_shift;  // b's offset moved past the blob
  } cases[] = {
      {"intact", 0, 0, 0},
      {"truncated stream", 3, 0, 0},
      {"recorded size too large", 0, 1, 0},
      {"recorded size too small", 0, -1, 0},
      {"stream beyond the blob", 0, 0, 1u << 20},
  };
  for (const auto& c : cases) {
    std::string blob;
    std::vector<AssetEntry> entries;
    for (const auto& [path, contents] : files) {
      std::string stream = compress(contents);
      // The offset is the blob's length before this stream is appended, so the entry must be
      // recorded first; the first one gets offset 0.
      entries.push_back({path, blob.size(), stream.size(), contents.size()});
      blob += stream;
    }
    // Taken after the loop because a push_back that grows the vector would leave the reference
    // dangling.
    AssetEntry& b = entries[1];
    // Only the recorded length shrinks. The bytes stay in the blob, so the offset of the third
    // entry remains right.
    b.compressed_size -= c.trim_stream;
    // The sum is done in signed arithmetic so that a change of -1 works: 3006 becomes 3005, and
    // with +1 it becomes 3007.
    b.size = static_cast<std::uint64_t>(static_cast<std::int64_t>(b.size) + c.size_change);
    b.offset += c.offset_shift;
    EmbeddedAssets assets(AssetTable{entries, blob, {}});

    // The string_view makes this a comparison of text; == on two const char* would compare
    // addresses.
    bool intact = std::string_view(c.behaviour) == "intact";
    EXPECT_EQ(assets.get("/b.css").has_value(), intact) << c.behaviour;
    EXPECT_EQ(assets.get("/a.js"), files[0].second) << c.behaviour;
    EXPECT_EQ(assets.get("/c.html"), files[2].second) << c.behaviour;
    std::size_t visited = 0;
    assets.iterate([&](std::string_view, std::string) { ++visited; });
    // The damaged entry lies in the middle, so a count of 2 shows that iterate() skips it and goes
    // on to the third.
    EXPECT_EQ(visited, intact ? 3u : 2u) << c.behaviour;
  }
}

// What counts is the text after the last dot of the last path component, without regard to case.
// So "pdf.worker.min-1a2b3c4d.mjs" is a script, while the dot in "/assets.d/file" belongs to a
// folder and the one in "/.hidden" starts the name; both fall back to application/octet-stream, as
// unlisted extensions do.
TEST(MimeTypes, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/assets/index-1a2b3c4d.js", "text/javascript"},
      {"/assets/pdf.worker.min-1a2b3c4d.mjs", "text/javascript"},
      {"/assets/index-1a2b3c4d.css", "text/css"},
      {"/index.html", "text/html"},
      {"/manifest.json", "application/json"},
      {"/assets/logo-1a2b3c4d.svg", "image/svg+xml"},
      {"/favicon-32x32.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/assets/font-1a2b3c4d.woff2", "font/woff2"},
      {"/standard_fonts/FoxitSans.ttf", "font/ttf"},
      {"/cmaps/UniGB-UCS2-H.bcmap", "application/octet-stream"},
      {"/standard_fonts/FoxitSerif.pfb", "application/octet-stream"},
      {"/assets/module-1a2b3c4d.wasm", "application/wasm"},
      {"/LOGO.PNG", "image/png"},
      {"/cmaps/LICENSE", "application/octet-stream"},
      {"/assets.d/file", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace dravnel::config
