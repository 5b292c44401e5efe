/*
 * Scratch folders for title jobs are created and removed here, under a root derived from the title
 * file's path. A new job folder is claimed by mkdir itself, not by a check beforehand. Removing a
 * single folder first passes checks on its name, parent and type, and only then reaches
 * remove_tree.
 */
#include "session_titles/job_folders.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "utils/log.h"
#include "utils/os_error.h"
#include "utils/paths.h"
#include "utils/remove_tree.h"

namespace dravnel::session_titles {
namespace {

constexpr std::string_view kLogTarget = "dravnel::commands::vestomar";

// The same folder, lexically or after resolving links (a path recorded in another spelling).
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Comparing the text first also matches folders that no longer exist, for which canonical()
  // reports an error.
  if (a.lexically_normal() == b.lexically_normal()) return true;
  std::error_code ec_a, ec_b;
  const auto real_a = std::filesystem::canonical(a, ec_a);
  const auto real_b = std::filesystem::canonical(b, ec_b);
  return !ec_a && !ec_b && real_a == real_b;
}

}  // namespace

std::filesystem::path session_title_jobs_root(const std::filesystem::path& title_file) {
  std::filesystem::path dir = title_file.parent_path();
  // A bare "titles.json" has an empty parent and gives "./session-title-jobs".
  if (dir.empty()) dir = ".";
  return dir / kTitleJobsDirName;
}

void remove_title_jobs_root(const std::filesystem::path& title_file) {
  const auto root = session_title_jobs_root(title_file);
  if (auto removed = remove_tree(root); !removed) {
    log::warn(kLogTarget, "[session-title] remove temp jobs root failed path={} error={}",
              root.string(), removed.error());
  }
}

Result<std::filesystem::path> create_title_job_dir(const std::filesystem::path& root,
                                                   std::uint64_t millis,
                                                   std::uint64_t generation_seq) {
  if (auto error = paths::create_private_dirs(root, 0700)) {
    return fail(fmt::format(kCreateJobRootFailed, root.string(), error_code_text(error)));
  }
  // With millis 1700 and generation_seq 3 the first try is "title-job-1700-3-0"; if that name
  // exists, "title-job-1700-3-1" follows.
  for (int n = 0; n < kTitleJobDirAttempts; ++n) {
    const auto candidate =
        root / fmt::format("{}{}-{}-{}", kTitleJobDirPrefix, millis, generation_seq, n);
    if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
    // Only a taken name is worth another number; an error such as a full disk would repeat for
    // each of them.
    if (errno != EEXIST) {
      return fail(fmt::format(kCreateJobDirFailed, candidate.string(), last_os_error_text()));
    }
  }
  return fail(std::string(kJobDirExhausted));
}

Result<bool> remove_stale_title_job_dir(const std::filesystem::path& root,
                                        const std::filesystem::path& dir) {
  // Normalizing first keeps ".." from slipping past the name check: "root/title-job-1/.." becomes
  // "root/", whose file name is empty, and is refused. A trailing slash is refused for the same
  // reason.
  const auto normal = dir.lexically_normal();
  const bool named_like_a_job = normal.filename().string().starts_with(kTitleJobDirPrefix);
  if (!named_like_a_job || !same_folder(normal.parent_path(), root)) {
    return fail(fmt::format(kNotATitleJobDir, dir.string()));
  }
  struct stat info {};
  // lstat looks at the entry itself, so a link to a directory fails the S_ISDIR test below.
  if (::lstat(normal.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    return fail(last_os_error_text());
  }
  if (!S_ISDIR(info.st_mode)) return fail(fmt::format(kNotATitleJobDir, dir.string()));
  return remove_tree(normal);
}

}  // namespace dravnel::session_titles
