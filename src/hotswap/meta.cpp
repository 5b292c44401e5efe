/*
 * Turns bundle metadata and the service's manifest into structs, and writes metadata so that a
 * crash cannot tear it. Both parsers go through a strict JSON document and read_record, which
 * fills the fields by key. Writing runs from write_meta through write_file_atomically, which joins
 * write_synced and rename_synced in that order.
 */
#include "hotswap/meta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "utils/json.h"
#include "utils/text.h"
#include "utils/unique_fd.h"

namespace dravnel::hotswap {
namespace {

Result<JsonNode> object_root(const StrictDocument& document) {
  if (!document.root().is_object()) return fail(describe_unexpected(document.root()) + " is not an object");
  // The node keeps a pointer to the document, so the document must outlive it; both parsers hold
  // it in a local until the record is read.
  return JsonNode(document.root(), &document);
}

}  // namespace

std::string meta_text(const HotswapMeta& meta) {
  OrderedJson value = OrderedJson::object();
  value["version"] = meta.version;
  value["sequence"] = meta.sequence;
  value["min_binary_version"] = meta.min_binary_version;
  value["confirmed"] = meta.confirmed;
  value["unconfirmed_launch_count"] = meta.unconfirmed_launch_count;
  return value.dump(2);
}

Result<HotswapMeta> parse_meta(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("metadata is not valid UTF-8");
  auto document = TRY(StrictDocument::parse(text));
  auto root = TRY(object_root(document));
  HotswapMeta meta;
  // Read as an optional so that metadata without this key is still accepted and counts as 0
  // launches.
  std::optional<std::uint32_t> count;
  TRY(read_record(root, "HotswapMeta",
                  {field("version", meta.version), field("sequence", meta.sequence),
                   field("min_binary_version", meta.min_binary_version),
                   field("confirmed", meta.confirmed), field("unconfirmed_launch_count", count)}));
  meta.unconfirmed_launch_count = count.value_or(0);
  return meta;
}

Result<HotswapMeta> read_meta(const std::filesystem::path& version_dir) {
  std::ifstream in(version_dir / kMetaFileName, std::ios::binary);
  if (!in) return fail("metadata file cannot be opened");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("metadata file cannot be read");
  return parse_meta(text);
}

HsStatus write_synced(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  // O_NOFOLLOW refuses a link as the last part of the path, so the target of such a link is not
  // truncated.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd.valid()) return io_fail(errno);
  (void)::fchmod(fd.get(), mode);
  // errno may be 0 when write_all fails, and an error numbered 0 would read as success.
  if (auto written = write_all(fd.get(), bytes); !written) return io_fail(errno ? errno : EIO);
  // The content must be on disk before any rename; otherwise a crash could leave the final name on
  // an empty or partial file.
  if (::fsync(fd.get()) != 0) return io_fail(errno);
  if (!fd.close()) return io_fail(errno);
  return {};
}

HsStatus rename_synced(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return io_fail(errno);
  const auto parent = to.parent_path();
  // The new name lives in the directory, which needs its own flush. A bare file name has no parent
  // part, so "." is opened. Once the rename is done the call succeeds, whatever this flush
  // returns.
  UniqueFd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) (void)::fsync(dir.get());
  return {};
}

HsStatus write_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  // The temporary file sits in the same directory because rename cannot cross file systems. Its
  // name is fixed, so two writers of one path must not overlap.
  const std::filesystem::path temp = path.string() + ".tmp";
  auto done = write_synced(temp, bytes, mode);
  if (done) done = rename_synced(temp, path);
  // Reached with an error only while the temporary name may still exist; the target then keeps its
  // old content.
  if (!done) ::unlink(temp.c_str());
  return done;
}

HsStatus write_meta(const std::filesystem::path& version_dir, const HotswapMeta& meta) {
  return write_file_atomically(version_dir / kMetaFileName, meta_text(meta), 0600);
}

Result<HotswapManifest> parse_manifest(std::string_view text) {
  auto document = TRY(StrictDocument::parse(text));
  auto root = TRY(object_root(document));
  HotswapManifest m;
  TRY(read_record(root, "HotswapManifest",
                  {field("version", m.version), field("sequence", m.sequence), field("url", m.url),
                   field("signature", m.signature), field("min_binary_version", m.min_binary_version),
                   field("mandatory", m.mandatory), field("bundle_size", m.bundle_size),
                   field("notes", m.notes), field("pub_date", m.pub_date)}));
  return m;
}

}  // namespace dravnel::hotswap
