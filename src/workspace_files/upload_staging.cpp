/*
 * Prepares the staging root and clears old owner directories out of it before answering. The
 * folders must exist before the sweep, and the sweep's outcome never reaches the caller: a problem
 * ends it quietly, skips one entry or is logged. Age is measured against the `now` passed in, not
 * against a clock read here.
 */
#include "workspace_files/upload_staging.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "utils/log.h"
#include "utils/os_error.h"
#include "utils/paths.h"
#include "utils/remove_tree.h"
#include "workspace_files/attachment_dirs.h"
#include "workspace_files/path_rules.h"

namespace dravnel::workspace_files {
namespace fs = std::filesystem;
namespace {

std::chrono::system_clock::time_point modified_at(const struct stat& st) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool is_stale(const struct stat& st, std::chrono::system_clock::time_point now) {
  const auto modified = modified_at(st);
  if (modified > now) return false;
  // Cutting to whole seconds keeps a directory aged 604,799.9 s, which counts as 604,799; at
  // 604,800 s it is stale.
  return std::chrono::duration_cast<std::chrono::seconds>(now - modified) >= kStagingMaxAge;
}

}  // namespace

Result<std::string> get_tmp_upload_dir(const std::optional<fs::path>& data_root,
                                       std::chrono::system_clock::time_point now) {
  if (!data_root) return fail(std::string(kNoHomeDirectory));
  const fs::path staging_root = *data_root / kTmpUploadsDirName;
  // The data root comes first so that it already exists, with its own mode, when the staging root
  // is created with the wider one.
  std::error_code ec = paths::create_private_dirs(*data_root, 0700);
  if (!ec) ec = paths::create_private_dirs(staging_root, 0777);
  if (ec) return fail(fmt::format(fmt::runtime(kCreateTmpUploadsFailed), error_code_text(ec)));
  sweep_stale_staging(staging_root, now);
  return path_result_text(staging_root);
}

void sweep_stale_staging(const fs::path& staging_root, std::chrono::system_clock::time_point now) {
  // CreateMissing::No keeps the sweep from creating the folder it is about to inspect.
  auto root = owner_dir_handle(staging_root, std::nullopt, CreateMissing::No);
  if (!root) return;  // not there yet, or not a plain folder
  auto names = read_directory_names(root->get());
  if (!names) return;
  const fs::path root_path = attachments_root(staging_root);
  for (const auto& [name, type] : *names) {
    struct stat st {};
    // An entry that vanished after the listing is skipped. A link is reported as a link here, so
    // the S_ISDIR test below passes over it even when it points to a directory.
    if (::fstatat(root->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || !is_stale(st, now)) continue;
    const fs::path stale = root_path / name;
    if (auto removed = remove_tree(stale); !removed) {
      log::warn(kUploadLogTarget, fmt::runtime(kStaleRemovalFailed), stale.string(), removed.error());
    }
  }
}

}  // namespace dravnel::workspace_files
