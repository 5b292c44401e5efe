#pragma once
// The layer table of src/ (src/layers.txt) and the check of every include of the back end
// against it.
//
// The table lists the layers from the bottom up, one a line: `name: area area ...`. An area is a
// folder (or file) under src/; a file belongs to the longest area that is a prefix of its path,
// so `platform/linux` can sit in another layer than `platform`. A file may include headers of its
// own layer and of the layers below it, never of a layer above. Includes are written from src/
// ("utils/json.h"), so the first folders of an include name its area.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravnel::layering {

struct Layer {
  std::string name;
  std::vector<std::string> areas;
};

struct LayerTable {
  std::vector<Layer> layers;  // bottom first

  struct Place {
    std::string area;
    std::size_t layer;
  };
  // The longest area that is `path` or one of its parent folders; none when no area holds it.
  std::optional<Place> place_of(std::string_view path) const;
};

// Fails on a line without a name, a layer without areas and an area listed twice.
std::expected<LayerTable, std::string> parse_layer_table(std::string_view text);

// One include that breaks the table (or a file that no area holds), as
// "<file>:<line>: <what is wrong>", the file relative to the checked root.
using Violation = std::string;

// Every C++ source and header under `root`, each quoted #include checked against `table`.
std::vector<Violation> check_includes(const std::filesystem::path& root, const LayerTable& table);

}  // namespace dravnel::layering
