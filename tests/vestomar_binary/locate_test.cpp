/*
 * Checks how the bundled program is found from the path of the running executable. The table cases
 * build a temporary install tree, search from bin/dravnel and compare the result with a canonical
 * path or the formatted not-found text. They fix the search order: the resource folder comes
 * before the executable's own folder, and in both the name with the build triple comes before the
 * plain one.
 */
#include "vestomar_binary/locate.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace dravnel::vestomar_binary {
namespace {

namespace fs = std::filesystem;

TEST(LocateBinary, TargetNameCarriesTheBuildTriple) {
  EXPECT_EQ(bundled_binary_name(), "vestomar");
  EXPECT_EQ(bundled_binary_target_name(), std::string("vestomar-") + std::string(kTargetTriple));
}

TEST(LocateBinary, FirstReadableCandidateWins) {
  const std::string target = bundled_binary_target_name();
  const struct {
    const char* name;
    std::vector<std::string> present;  // relative to the install root
    std::optional<std::string> expected;
  } cases[] = {
      {"nothing_present", {}, std::nullopt},
      {"plain_name_beside_executable", {"bin/vestomar"}, "bin/vestomar"},
      {"target_name_beside_beats_plain", {"bin/vestomar", "bin/" + target}, "bin/" + target},
      {"resource_dir_beats_beside", {"bin/" + target, "lib/dravnel/vestomar"}, "lib/dravnel/vestomar"},
      {"resource_target_name_first",
       {"lib/dravnel/vestomar", "lib/dravnel/" + target, "bin/vestomar"},
       "lib/dravnel/" + target},
  };
  for (const auto& c : cases) {
    testing::TempDir root;
    fs::create_directories(root / "bin");
    for (const auto& file : c.present) root.write(file, "x");
    // No file is written at bin/dravnel, so the search must work from the path alone.
    auto located = locate_bundled_binary(root / "bin/dravnel");
    if (c.expected) {
      ASSERT_TRUE(located) << c.name << ": " << located.error();
      EXPECT_EQ(*located, fs::canonical(root / *c.expected)) << c.name;
    } else {
      ASSERT_FALSE(located) << c.name;
      EXPECT_EQ(located.error(), fmt::format(kBinaryNotFound, target));
    }
  }
}

TEST(LocateBinary, LinksAreFollowedAndCanonicalised) {
  testing::TempDir root;
  auto real = root.write("real/vestomar-build", "x");
  fs::create_directories(root / "bin");
  // The dangling link sits at the preferred name. It has to be passed over, so that the plain
  // name, a link to a real file, is found next.
  fs::create_symlink(root / "missing", root / "bin" / bundled_binary_target_name());
  fs::create_symlink(real, root / "bin/vestomar");
  auto located = locate_bundled_binary(root / "bin/dravnel");
  ASSERT_TRUE(located) << located.error();
  EXPECT_EQ(*located, fs::canonical(real));
}

TEST(LocateBinary, NoExecutablePathIsNotFound) {
  EXPECT_FALSE(locate_bundled_binary(std::optional<fs::path>{}));
}

}  // namespace
}  // namespace dravnel::vestomar_binary
