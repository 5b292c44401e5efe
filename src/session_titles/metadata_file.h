#pragma once
// The small JSON stores of the conversation layer (titles, reactions) on disk: one file in the
// application's data folder, read whole and replaced whole.
//
// A replacement writes "<name>.tmp" beside the file (created 0600, never through a link), forces
// it to stable storage, renames it over the file and flushes the folder, so the file holds the old
// or the new bytes at every moment. A folder that does not exist yet is created 0700 (with its
// missing parents): the stores hold personal data. After a failed write or flush the temporary
// file stays and the next write replaces it; after a failed rename it is removed.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::session_titles {

// One store's failure texts, each a format of the path and the error text, and the file name used
// for the temporary file when the path has none.
struct MetadataFileTexts {
  std::string_view default_name;
  std::string_view read_failed;
  std::string_view parse_failed;
  std::string_view create_directory_failed;  // names the folder
  std::string_view create_temp_failed;       // the three temp texts name the temporary file
  std::string_view write_temp_failed;
  std::string_view flush_temp_failed;
  std::string_view replace_failed;           // names the file
};

// The file's text. nullopt when there is nothing to read: its metadata cannot be queried (most
// often there is no file) or the text is empty or white space only. Nothing is created.
Result<std::optional<std::string>> read_metadata_text(const std::filesystem::path& path,
                                                      const MetadataFileTexts& texts);

// The file read by `parse(text) -> Result<File>`: a default File when there is nothing to read,
// a parse failure as texts.parse_failed with the path and the parser's text.
template <class File, class Parse>
Result<File> read_metadata_file(const std::filesystem::path& path, const MetadataFileTexts& texts,
                                Parse parse);

// Replaces the file's content by `bytes` as described above.
Status write_metadata_file(const std::filesystem::path& path, std::string_view bytes,
                           const MetadataFileTexts& texts);

// "<name>.tmp" in the file's folder (the default name when the path has none or is not UTF-8).
std::filesystem::path metadata_temp_path(const std::filesystem::path& path,
                                         const MetadataFileTexts& texts);

// A map from ids to records, read strictly: a JSON object (null counts as empty) whose values
// `read_value(JsonNode) -> Result<V>` reads. An id given twice fails ("duplicate field `id`"),
// as a repeated member of a record does.
template <class V, class ReadFn>
Status read_id_map(JsonNode node, std::map<std::string, V>& out, ReadFn read_value);

// Two spaces per level, one member or item per line, `"key": value`, `{}` and `[]` for empty
// containers, no line feed at the end. Invalid UTF-8 in a text is written as U+FFFD.
std::string indented_json(const OrderedJson& value);

std::string duplicate_id_text(std::string_view id);
std::string metadata_failure(std::string_view format, const std::filesystem::path& path,
                             std::string_view error);

template <class File, class Parse>
Result<File> read_metadata_file(const std::filesystem::path& path, const MetadataFileTexts& texts,
                                Parse parse) {
  const auto text = TRY(read_metadata_text(path, texts));
  if (!text) return File{};
  Result<File> file = parse(*text);
  if (!file) return fail(metadata_failure(texts.parse_failed, path, file.error()));
  return file;
}

template <class V, class ReadFn>
Status read_id_map(JsonNode node, std::map<std::string, V>& out, ReadFn read_value) {
  const Json& value = *node;
  if (value.is_null()) return ok();
  if (!value.is_object()) return fail(json_detail::type_error(value, "a map"));
  if (node.document) {
    if (auto repeated = node.document->duplicate_key(value)) return fail(duplicate_id_text(*repeated));
  }
  std::map<std::string, V> result;
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto read = read_value(node.child(*it));
    if (!read) return fail(json_detail::at_member(std::move(read).error(), it.key()));
    result.emplace(it.key(), std::move(*read));
  }
  out = std::move(result);
  return ok();
}

}  // namespace dravnel::session_titles
