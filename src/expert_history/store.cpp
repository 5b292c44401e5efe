#include "expert_history/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "utils/sha256.h"
#include "utils/staged_write.h"
#include "utils/os_error.h"
#include "utils/paths.h"
#include "utils/unique_fd.h"

namespace dravnel::expert_history {
namespace {

// The store's own refusals of a history (damaged, foreign, invalid, incomplete, too large), which
// callers tell apart from failures of the system by their code.
std::unexpected<Error> refuse(std::string_view text) {
  return fail(ErrorCode::RecordRefused, std::string(text));
}

// Whether `path` exists, following links: a missing path (or a dangling link) is false.
Result<bool> exists_following_links(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(last_os_error_text());
}

bool acceptable_history_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMaxHistoryBytes;
}

// Reads the history file without following a link at its name, refusing anything that is not a
// regular file of at most kMaxHistoryBytes. The name is examined first (a socket or device there
// cannot even be opened), then the checks are repeated on the opened file, so a file swapped
// between the check and the read cannot slip through.
Result<std::string> read_history_file(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return refuse(kHistoryIncomplete);
    return fail(last_os_error_text());
  }
  if (!acceptable_history_file(st)) return refuse(kInvalidHistoryFile);
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return refuse(kHistoryIncomplete);
    if (errno == ELOOP) return refuse(kInvalidHistoryFile);
    return fail(last_os_error_text());
  }
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error_text());
  if (!acceptable_history_file(st)) return refuse(kInvalidHistoryFile);
  // The file may have grown since fstat: a text past the limit is refused.
  std::string text = TRY(read_all(fd.get(), kMaxHistoryBytes, static_cast<std::size_t>(st.st_size)));
  if (text.size() > kMaxHistoryBytes) return refuse(kInvalidHistoryFile);
  return text;
}

}  // namespace

Result<std::filesystem::path> expert_session_dir(const std::filesystem::path& root,
                                                 std::string_view session_id) {
  if (session_id.empty() || session_id.size() > kMaxSessionIdBytes) {
    return refuse(kInvalidSessionIdentity);
  }
  return root / sha256_hex(session_id);
}

Status require_real_directory(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(last_os_error_text());
  if (!S_ISDIR(st.st_mode)) return refuse(kDirectoriesMustNotBeLinks);
  return ok();
}

Result<std::optional<ExpertSessionHistory>> load_expert_history(const std::filesystem::path& root,
                                                                std::string_view session_id) {
  const auto dir = TRY(expert_session_dir(root, session_id));
  if (!TRY(exists_following_links(root))) return std::nullopt;
  TRY(require_real_directory(root));
  if (!TRY(exists_following_links(dir))) return std::nullopt;
  TRY(require_real_directory(dir));
  const std::string text = TRY(read_history_file(dir / kHistoryFileName));
  auto history = parse_expert_history(text);
  if (!history) return refuse(kHistoryDamaged);
  if (history->schema_version != kExpertHistorySchemaVersion ||
      history->session_id != session_id) {
    return refuse(kIdentityMismatch);
  }
  return std::optional<ExpertSessionHistory>(std::move(*history));
}

Result<std::optional<ExpertSessionHistory>> load_expert_history_locked(ExpertHistoryStore& store,
                                                                       std::string_view session_id) {
  std::lock_guard held(store.lock());
  return load_expert_history(store.root(), session_id);
}

Result<bool> ExpertHistoryStore::update(std::string_view session_id,
                                        const std::function<Status(ExpertSessionHistory&)>& change) {
  std::lock_guard held(mutex_);
  auto history = TRY(load_expert_history(root_, session_id));
  if (!history) return false;
  TRY(change(*history));
  TRY(save_expert_history(root_, *history));
  return true;
}

Status save_expert_history(const std::filesystem::path& root, const ExpertSessionHistory& history) {
  const std::string text = serialize_expert_history(history);
  if (text.size() > kMaxHistoryBytes) return refuse(kCapacityExceeded);
  if (std::error_code ec = paths::create_private_dirs(root, 0700)) {
    return fail(error_code_text(ec));
  }
  TRY(require_real_directory(root));
  const auto dir = TRY(expert_session_dir(root, history.session_id));
  if (!TRY(exists_following_links(dir))) {
    if (::mkdir(dir.c_str(), 0700) != 0) return fail(last_os_error_text());
  }
  TRY(require_real_directory(dir));
  return staged_replace(dir / kHistoryFileName, text);
}

Status write_expert_history_file(const std::filesystem::path& target,
                                 const ExpertSessionHistory& history) {
  return staged_replace(target, serialize_expert_history(history));
}

}  // namespace dravnel::expert_history
