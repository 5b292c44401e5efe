/*
 * Small metadata files are read whole and replaced through a temporary file in the same folder. A
 * write runs in a fixed order: create the folder, fill the temporary file, sync, close, rename,
 * flush the folder. Up to the rename a failure leaves the old file untouched and returns the
 * store's own text for that step; after it, a failure is only logged.
 */
#include "session_titles/metadata_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "utils/log.h"
#include "utils/os_error.h"
#include "utils/paths.h"
#include "utils/staged_write.h"
#include "utils/text.h"
#include "utils/unique_fd.h"

namespace dravnel::session_titles {
namespace {

constexpr std::string_view kLogTarget = "dravnel::commands::vestomar";
constexpr std::string_view kTempSuffix = ".tmp";
// Text of a file that is not UTF-8, as the read failure gives it.
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The rename is in place once it returned; a folder that cannot be flushed only costs
// durability, so it is reported in the log and the write counts as done.
void flush_folder(const std::filesystem::path& folder) {
  if (auto flushed = flush_directory(folder); !flushed) {
    log::warn(kLogTarget, "[session-title] flush metadata folder failed path={} error={}",
              folder.string(), flushed.error());
  }
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(last_os_error_text());
  return read_all(fd.get());
}

}  // namespace

std::filesystem::path metadata_temp_path(const std::filesystem::path& path,
                                         const MetadataFileTexts& texts) {
  std::string name = path.filename().string();
  // A path such as "data/" has no file name, so the temporary file becomes "data/", the default
  // name and ".tmp".
  if (name.empty() || !is_valid_utf8(name)) name = std::string(texts.default_name);
  return path.parent_path() / (name + std::string(kTempSuffix));
}

Result<std::optional<std::string>> read_metadata_text(const std::filesystem::path& path,
                                                      const MetadataFileTexts& texts) {
  struct stat info {};
  // A failed stat counts as no file whatever the cause, but a file that stat finds and open or
  // read cannot handle is an error, so its content is not mistaken for an empty store.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  auto text = read_whole_file(path);
  if (!text) return fail(metadata_failure(texts.read_failed, path, text.error()));
  if (!is_valid_utf8(*text)) return fail(metadata_failure(texts.read_failed, path, kNotUtf8));
  // Runs after the UTF-8 check, so a file of invalid bytes is reported and not taken for blank.
  if (trim_unicode(*text).empty()) return std::nullopt;
  return std::move(*text);
}

Status write_metadata_file(const std::filesystem::path& path, std::string_view bytes,
                           const MetadataFileTexts& texts) {
  const auto folder = path.parent_path();
  if (!folder.empty()) {
    if (auto error = paths::create_private_dirs(folder, 0700)) {
      return fail(metadata_failure(texts.create_directory_failed, folder, error_code_text(error)));
    }
  }
  const auto temp = metadata_temp_path(path, texts);
  // O_NOFOLLOW makes the open fail when the temporary name is a symbolic link, so the bytes cannot
  // land in the link's target.
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  // A temporary file left by an earlier failure keeps its mode through O_TRUNC.
  if (!fd.valid() || ::fchmod(fd.get(), 0600) != 0) {
    return fail(metadata_failure(texts.create_temp_failed, temp, last_os_error_text()));
  }
  if (auto written = write_all(fd.get(), bytes); !written) {
    return fail(metadata_failure(texts.write_temp_failed, temp, written.error()));
  }
  // The data must be on disk before the rename; otherwise a crash could leave the final name on a
  // file whose content was never stored.
  if (auto synced = sync_file(fd.get()); !synced) {
    return fail(metadata_failure(texts.flush_temp_failed, temp, synced.error()));
  }
  // Closed by hand because some file systems report a write error only at close, and the
  // destructor has no way to return it.
  if (auto closed = fd.close(); !closed) {
    return fail(metadata_failure(texts.flush_temp_failed, temp, closed.error()));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // The text is taken before unlink, which may overwrite errno.
    const std::string error = last_os_error_text();
    ::unlink(temp.c_str());
    return fail(metadata_failure(texts.replace_failed, path, error));
  }
  // A bare file name has an empty parent, which cannot be opened as a folder; "." names the same
  // place.
  flush_folder(folder.empty() ? std::filesystem::path(".") : folder);
  return ok();
}

std::string metadata_failure(std::string_view format, const std::filesystem::path& path,
                             std::string_view error) {
  // fmt::runtime is needed because the format arrives as a variable, so its placeholders are
  // checked only when the call runs; a malformed one throws.
  return fmt::format(fmt::runtime(format), path.string(), error);
}

std::string duplicate_id_text(std::string_view id) {
  return duplicate_field(id);
}

std::string indented_json(const OrderedJson& value) {
  // The false leaves non-ASCII characters unescaped. With the default error handler, dump would
  // throw on invalid UTF-8 instead of replacing it.
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace dravnel::session_titles
