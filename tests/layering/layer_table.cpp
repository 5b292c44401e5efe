/*
 * Parses a layer table into an ordered list and checks the quoted includes of a source tree
 * against it. Layers are stored in the order of their lines, so a layer's index is its height and
 * comparing two indices decides whether an include points up. For each file, the file's own path
 * and its include targets go through the same place_of lookup. Violations are collected in one
 * list and do not stop the check, whereas the parser gives up at the first bad line.
 */
#include "layering/layer_table.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace dravnel::layering {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The comparison is case-sensitive, and files with other extensions are passed over without a
// violation.
bool is_source(const fs::path& path) {
  static const std::set<std::string> kExtensions = {".h", ".hpp", ".cpp", ".cc", ".inc"};
  return kExtensions.contains(path.extension().string());
}

std::string describe(const LayerTable& table, const LayerTable::Place& place) {
  return place.area + " (layer " + table.layers[place.layer].name + ")";
}

// The violations of one file's includes.
void check_file(const fs::path& file, const std::string& relative, const LayerTable& table,
                std::vector<Violation>& out) {
  const auto own = table.place_of(relative);
  if (!own) {
    out.push_back(relative + ":1: the file is in no area of the layer table");
    return;
  }
  // Anchored at the start of the line, so a commented-out include does not match, while blanks
  // around the # do. Includes in angle brackets are ignored. Static, because compiling a regex for
  // each file is slow.
  static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::ifstream in(file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::smatch match;
    if (!std::regex_search(line, match, kInclude)) continue;
    const std::string target = match[1];
    const std::string where = relative + ":" + std::to_string(number) + ": #include \"" + target + "\": ";
    // The target is looked up as written, not relative to the including file: "run.h" inside app/
    // has no area, even if app/run.h exists.
    const auto included = table.place_of(target);
    if (!included) {
      out.push_back(where + "no area of the layer table holds it");
    } else if (included->layer > own->layer) {
      out.push_back(where + describe(table, *own) + " must not include " + describe(table, *included) +
                    ", which is a layer above");
    }
  }
}

}  // namespace

std::optional<LayerTable::Place> LayerTable::place_of(std::string_view path) const {
  std::optional<Place> best;
  for (std::size_t index = 0; index < layers.size(); ++index) {
    for (const auto& area : layers[index].areas) {
      // The character after the area must be a slash, so utils holds utils/a.cpp but not
      // utilsx/a.cpp. The size test comes first because it keeps the index inside the path.
      const bool holds = path == area || (path.starts_with(area) && path.size() > area.size() &&
                                          path[area.size()] == '/');
      // With areas platform and platform/memory, both hold platform/memory/fake.h and the longer
      // one wins, whichever layer is listed first.
      if (holds && (!best || area.size() > best->area.size())) best = Place{area, index};
    }
  }
  return best;
}

std::expected<LayerTable, std::string> parse_layer_table(std::string_view text) {
  LayerTable table;
  // Spans the whole table, so a repeated area is caught within one line as well as across layers.
  std::set<std::string> seen;
  std::istringstream in{std::string(text)};
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Without a # find() gives npos, and substr then keeps the whole line.
    line = line.substr(0, line.find('#'));
    if (words(line).empty()) continue;
    const auto colon = line.find(':');
    // A missing colon gives an empty list, so it fails the same test as an empty name or one of
    // two words. Past that test colon is a valid position.
    const auto name = colon == std::string::npos ? std::vector<std::string>{}
                                                 : words(std::string_view(line).substr(0, colon));
    if (name.size() != 1) {
      return std::unexpected("line " + std::to_string(number) + ": a layer is `name: areas`");
    }
    Layer layer{name[0], words(std::string_view(line).substr(colon + 1))};
    if (layer.areas.empty()) {
      return std::unexpected("line " + std::to_string(number) + ": layer " + layer.name + " has no areas");
    }
    for (const auto& area : layer.areas) {
      if (!seen.insert(area).second) {
        return std::unexpected("line " + std::to_string(number) + ": " + area + " is listed twice");
      }
    }
    table.layers.push_back(std::move(layer));
  }
  if (table.layers.empty()) return std::unexpected(std::string("the table lists no layer"));
  return table;
}

std::vector<Violation> check_includes(const fs::path& root, const LayerTable& table) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && is_source(entry.path())) files.push_back(entry.path());
  }
  // Directory iteration has no fixed order; sorting makes the list of violations the same on each
  // run.
  std::sort(files.begin(), files.end());
  std::vector<Violation> out;
  for (const auto& file : files) {
    // generic_string() uses forward slashes on every platform, as the areas in the table do.
    check_file(file, file.lexically_relative(root).generic_string(), table, out);
  }
  return out;
}

}  // namespace dravnel::layering
