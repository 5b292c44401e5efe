/*
 * Builds the application context and checks what it carries: identity, extension settings, update
 * keys, the default icon and the capability tables. Most tests use the built-in configuration, and
 * the last sets it beside a context built from a loopback configuration to show that the
 * replacement reaches the settings and the URL rules alike. Keys are tested for their form by
 * decoding them, so a changed key passes as long as it is well formed.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/build_config.h"
#include "config/capabilities.h"
#include "config/embedded_assets.h"

namespace dravnel::config::testing {
// Declared here by hand, so the signature and namespace must stay in step with the definition.
const BuildConfig& loopback_config();
}

namespace dravnel::config {
namespace {

// Decoded data is never longer than its base64 text, so a buffer of the text's size is enough and
// is cut to length afterwards. With no ignore list and no end pointer, a stray or trailing
// character makes the decoding fail, and the result is then nullopt.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// A minisign key line: "Ed", the 8-byte key id and the 32-byte Ed25519 public key.
void expect_key_line(std::string_view line) {
  // 42 bytes make 14 groups of three, and so 56 characters without padding. A failed ASSERT here
  // leaves only this helper: the calling test goes on.
  ASSERT_EQ(line.size(), 56u) << line;
  auto key = base64_decode(line);
  ASSERT_TRUE(key) << line;
  EXPECT_EQ(key->size(), 42u);
  EXPECT_TRUE(key->starts_with("Ed"));
}

TEST(AppContext, CarriesTheApplicationIdentityAndExtensionSettings) {
  AppContext context = build_context();
  struct Case {
    const char* what;
    std::string actual;
    std::string expected;
  } cases[] = {
      {"product name", context.config.product_name, "Dravnel"},
      {"version", context.config.version, "0.11.1"},
      {"identifier", context.config.identifier, "cn.dravnel"},
      {"package display name", context.package.name, "Dravnel"},
      {"package name", context.package.package_name, "dravnel"},
      {"package version", context.package.version, "0.11.1"},
      {"package description", context.package.description, "Dravnel"},
      {"hotswap channel", context.config.hotswap.channel, "prod"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;

  // The parsed version is compared as well as the text 0.11.1, so the two have to be changed
  // together.
  EXPECT_EQ(context.package.semver, (SemanticVersion{0, 11, 1}));
  EXPECT_FALSE(context.package.authors.empty());
  EXPECT_EQ(context.config.deep_link_schemes, std::vector<std::string>{"dravnel"});
  EXPECT_FALSE(context.config.csp.has_value());
  EXPECT_TRUE(context.config.asset_protocol.enabled);
  EXPECT_EQ(context.config.asset_protocol.scope,
            (std::vector<std::string>{"**/.dravnel/attachments/**",
                                      "$APPCACHE/artifact-application-icons/**"}));

  // The build may be given the local deployment, whose endpoints are the loopback stand-in's.
  const auto secure_or_loopback = [](const std::string& url) {
    return url.starts_with("https://") || url.starts_with("http://127.0.0.1:");
  };
  const auto& hotswap = context.config.hotswap.endpoint;
  EXPECT_TRUE(secure_or_loopback(hotswap)) << hotswap;
  // The placeholder must still be in the endpoint at this point, with its double braces unfilled.
  EXPECT_TRUE(hotswap.ends_with("/api/updates/{{current_sequence}}")) << hotswap;
  ASSERT_EQ(context.config.updater.endpoints.size(), 1u);
  EXPECT_TRUE(secure_or_loopback(context.config.updater.endpoints[0]));
  EXPECT_TRUE(context.config.updater.endpoints[0].ends_with("/stable/latest.json"));

  // The typed settings and the settings objects handed to the extensions agree.
  const auto* settings = plugin_settings(context.config, "hotswap");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->at("endpoint"), hotswap);
  // An unknown extension name gives a null pointer, so callers have to test the result before
  // using it.
  EXPECT_EQ(plugin_settings(context.config, "no-such-extension"), nullptr);

  ASSERT_NE(context.capabilities, nullptr);
  ASSERT_NE(context.assets, nullptr);
}

TEST(AppContext, UpdateKeysDecodeAsMinisignPublicKeys) {
  // sodium_init gives 0 on first use, 1 when the library was already set up and -1 on failure, so
  // 0 or more is a pass whatever ran earlier.
  ASSERT_GE(sodium_init(), 0);
  AppContext context = build_context();

  // The hot-swap key is a key line.
  expect_key_line(context.config.hotswap.pubkey);

  // The updater key is a whole public-key file: a comment line and a key line.
  const std::string& file_text = context.config.updater.pubkey;
  // This text is base64 around a whole file whose second line is base64 again, so it is decoded
  // here once and its key line a second time in expect_key_line.
  ASSERT_EQ(file_text.size(), 152u);
  auto file = base64_decode(file_text);
  ASSERT_TRUE(file);
  std::size_t newline = file->find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(file->starts_with("untrusted comment: ")) << *file;
  std::string line = file->substr(newline + 1);
  // One final line break is allowed and dropped. A line break found after that would mean a third
  // line, which the next check rejects.
  if (line.ends_with('\n')) line.pop_back();
  EXPECT_EQ(line.find('\n'), std::string::npos);
  expect_key_line(line);
}

TEST(AppContext, DefaultIconIsA32PixelRgbaImage) {
  AppContext context = build_context();
  EXPECT_EQ(context.default_icon.width, 32u);
  EXPECT_EQ(context.default_icon.height, 32u);
  // 32 by 32 pixels at four bytes each make 4096. This has to be an ASSERT, because the alpha
  // lookups below index the buffer without a bounds check.
  ASSERT_EQ(context.default_icon.rgba.size(), 4096u);
  // Opaque in the middle, transparent in the corner: a drawn icon, not a blank buffer.
  auto alpha = [&](int x, int y) {
    // Pixels are stored row by row with alpha as the fourth byte: for (16, 16) the index is (16 *
    // 32 + 16) * 4 + 3 = 2115. The cast matters where char is signed, as 255 would otherwise read
    // as -1.
    return static_cast<unsigned char>(context.default_icon.rgba[(y * 32 + x) * 4 + 3]);
  };
  EXPECT_EQ(alpha(16, 16), 255);
  EXPECT_EQ(alpha(0, 0), 0);
}

TEST(AppContext, ASubstitutedConfigurationReplacesEndpointsKeysAndAllowList) {
  // An empty asset table is enough here, because the test looks only at the configuration and the
  // capabilities.
  AppContext test = build_context_from(testing::loopback_config(),
                                       std::make_shared<const EmbeddedAssets>(AssetTable{}));
  AppContext release = build_context();

  EXPECT_TRUE(test.config.hotswap.endpoint.starts_with("http://127.0.0.1:"));
  EXPECT_NE(test.config.hotswap.pubkey, release.config.hotswap.pubkey);
  // Settings the typed view does not know reach the extension untouched.
  EXPECT_EQ(plugin_settings(test.config, "hotswap")->at("require_https"), false);

  // The same URL is put to both contexts, so the different answers can come only from their allow
  // lists.
  const std::string loopback = "http://127.0.0.1:41234/api/updates/3";
  EXPECT_TRUE(test.capabilities->check_http_url(loopback));
  EXPECT_FALSE(release.capabilities->check_http_url(loopback));
}

}  // namespace
}  // namespace dravnel::config
