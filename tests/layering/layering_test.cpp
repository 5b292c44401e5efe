/*
 * Checks the real src/ tree against its layers.txt, then pins down the checker and the parser with
 * small tables. The include tests get their table from table_of, which turns a parse error into a
 * test failure; the parser test calls parse_layer_table itself because there the error is the
 * expected result. Each include case writes its files into a fresh temporary root, so the expected
 * violations belong to that case alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layering/layer_table.h"
#include "support/temp_dir.h"

namespace dravnel::layering {
namespace {

using testing::TempDir;

LayerTable table_of(std::string_view text) {
  auto table = parse_layer_table(text);
  // The streamed part is evaluated only when the expectation fails, so error() is not read from a
  // table that parsed.
  EXPECT_TRUE(table) << table.error();
  return table.value_or(LayerTable{});
}

// The back end's own includes point down or across the layers of src/layers.txt, never up.
TEST(Layering, EveryIncludeUnderSrcPointsDownOrAcross) {
  // The macro is a string literal, joined with "/src" at compile time.
  const std::filesystem::path src = DRAVNEL_SOURCE_DIR "/src";
  const auto table = table_of(testing::read_file(src / "layers.txt"));
  // table_of returns an empty table after a parse error. Stopping here avoids a violation for each
  // source file, which would bury the real cause.
  ASSERT_FALSE(table.layers.empty());
  // One failure for each violation, so a single run shows them all.
  for (const auto& violation : check_includes(src, table)) ADD_FAILURE() << "src/" << violation;
}

TEST(Layering, TellsWhichIncludesBreakTheTable) {
  // From the bottom the heights are utils 0, platform 1, experts and vestomar 2, platform/memory
  // 3, app and main.cpp 4. platform/memory sits above its parent folder, so it may include
  // platform, while vestomar may include platform but not platform/memory.
  const auto table = table_of(R"(# bottom first
base: utils
interfaces: platform
domain: experts vestomar   # one layer
implementations: platform/memory
top: app main.cpp
)");
  struct Case {
    const char* behaviour;
    const char* file;
    const char* content;
    // Empty when the includes are allowed; otherwise the exact texts, in line order.
    std::vector<std::string> violations;
  };
  const Case cases[] = {
      {"down and across the layers", "vestomar/client.cpp",
       "#include \"vestomar/client.h\"\n#include \"experts/expert.h\"\n#include \"utils/json.h\"\n", {}},
      {"system headers and commented includes are no areas", "utils/json.cpp",
       "#include <vector>\n// #include \"app/run.h\"\n", {}},
      {"an include one layer up", "platform/opener.h",
       "#pragma once\n#include \"utils/text.h\"\n  #  include \"vestomar/state.h\"\n",
       {"platform/opener.h:3: #include \"vestomar/state.h\": platform (layer interfaces) must not "
        "include vestomar (layer domain), which is a layer above"}},
      {"a sub-area sits in its own layer", "vestomar/state.cpp", "#include \"platform/memory/fake.h\"\n",
       {"vestomar/state.cpp:1: #include \"platform/memory/fake.h\": vestomar (layer domain) must not "
        "include platform/memory (layer implementations), which is a layer above"}},
      {"the sub-area itself reaches down to its parent", "platform/memory/fake.h",
       "#include \"platform/opener.h\"\n", {}},
      {"a file listed by name", "main.cpp", "#include \"app/run.h\"\n", {}},
      {"an include of no area", "app/run.cpp", "#include \"hotswap/lib.h\"\n#include \"run.h\"\n",
       {"app/run.cpp:1: #include \"hotswap/lib.h\": no area of the layer table holds it",
        "app/run.cpp:2: #include \"run.h\": no area of the layer table holds it"}},
      {"a prefix of a name is not its area", "utilsx/a.cpp", "",
       {"utilsx/a.cpp:1: the file is in no area of the layer table"}},
  };
  for (const auto& c : cases) {
    TempDir root;
    root.write(c.file, c.content);
    // Added to each case although it lies in no area: it would show up as an extra violation if
    // files that are not C++ were checked.
    root.write("notes.txt", "#include \"app/run.h\"\n");
    EXPECT_EQ(check_includes(root.path(), table), c.violations) << c.behaviour;
  }
}

TEST(LayerTable, RefusesWhatItCannotOrder) {
  struct Case {
    const char* behaviour;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"a line without a layer name", "base: utils\nplatform\n", "line 2: a layer is `name: areas`"},
      {"a layer without areas", "base:\n", "line 1: layer base has no areas"},
      {"an area in two layers", "base: utils\ntop: app utils\n", "line 2: utils is listed twice"},
      {"nothing but comments", "# empty\n\n", "the table lists no layer"},
  };
  for (const auto& c : cases) {
    auto table = parse_layer_table(c.text);
    // Has to stop the test: reading error() from a table that parsed is undefined.
    ASSERT_FALSE(table) << c.behaviour;
    EXPECT_EQ(table.error(), c.error) << c.behaviour;
  }
}

}  // namespace
}  // namespace dravnel::layering
