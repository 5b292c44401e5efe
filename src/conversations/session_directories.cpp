/*
 * Creates the directories conversations run in, marks them, and tells them apart from folders the
 * user owns. A new directory goes through prepare_session_directory, which branches to the managed
 * root or to the chosen workspace; both branches try numbered names until one is free. Recognition
 * runs the other way and accepts a marker file, a generated name or a place under a sessions root.
 * Nothing is cached between calls: the file system holds the state, and SessionRoots carries the
 * roots in.
 */
#include "conversations/session_directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "conversations/path_rules.h"
#include "conversations/siphash.h"
#include "utils/json.h"
#include "utils/log.h"
#include "utils/os_error.h"
#include "utils/text.h"
#include "utils/unique_fd.h"
#include "utils/paths.h"

namespace dravnel::conversations {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLogTarget = "dravnel::conversations";

// A stat failure of whatever kind counts as absent, so a link with a missing target does too; the
// create call that follows then reports what is really wrong.
bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Empty text is refused, so "session--3" does not pass as a session name.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Creates `dir` with its missing parents (0777 before the umask); an existing directory is fine.
Status create_with_parents(const fs::path& dir) {
  if (std::error_code ec = paths::create_private_dirs(dir, 0777)) return fail(error_code_text(ec));
  return ok();
}

// 1700000000000 with attempt 2 gives "session-1700000000000-2". is_session_directory_name has to
// accept whatever is built here.
std::string session_dir_name(std::uint64_t now_ms, int attempt) {
  return fmt::format("{}{}-{}", kSessionDirPrefix, now_ms, attempt);
}

Result<std::string> prepare_managed(const fs::path& root, std::uint64_t now_ms) {
  if (auto made = create_with_parents(root); !made) {
    return fail(fmt::format(kCreateRootFailed, made.error()));
  }
  // Two conversations started in the same millisecond share the prefix; the second finds "-0"
  // taken and gets "-1".
  for (int n = 0; n < kSessionDirAttempts; ++n) {
    const fs::path candidate = root / session_dir_name(now_ms, n);
    if (exists_following_links(candidate)) continue;
    if (auto made = create_with_parents(candidate); !made) {
      return fail(fmt::format(kCreateSessionDirFailed, made.error()));
    }
    return path_string(candidate);
  }
  return fail(std::string(kSessionDirsExhausted));
}

Result<std::string> prepare_in_workspace(std::string_view workspace, std::uint64_t now_ms) {
  const fs::path root(workspace);
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return fail(workspace_access_error(workspace, errno));
  // A path that names a file gets the same code as one that does not exist.
  if (!S_ISDIR(st.st_mode)) return fail(std::string(kWorkspaceMissing));
  // stat succeeds on a folder whose contents cannot be read, so opening it is what reveals a
  // missing read permission, before anything is created inside.
  DIR* listing = ::opendir(root.c_str());
  if (!listing) return fail(workspace_access_error(workspace, errno));
  ::closedir(listing);
  for (int n = 0; n < kSessionDirAttempts; ++n) {
    const fs::path candidate = root / session_dir_name(now_ms, n);
    if (exists_following_links(candidate)) continue;
    // Exclusive: a directory made by someone else in between fails the call.
    if (::mkdir(candidate.c_str(), 0777) != 0) {
      // Copied at once, because building the log text below may overwrite errno.
      const int error = errno;
      log::error(kLogTarget, "[vestomar-command] session-directory:create-failed path={} error={}",
                 path_string(candidate), os_error_text(error));
      return fail(workspace_access_error(workspace, error));
    }
    return path_string(candidate);
  }
  return fail(std::string(kSessionDirsExhausted));
}

// Checks the marker twice: lstat refuses links and oversized files by name, then fstat looks at
// the file actually opened, which may have been replaced in between. Each failure gives nullopt,
// without a reason.
std::optional<std::string> read_marker(const fs::path& dir) {
  const fs::path marker = dir / kSessionMarkerName;
  struct stat st {};
  if (::lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxMarkerBytes) {
    return std::nullopt;
  }
  // O_NONBLOCK keeps the open from hanging if a FIFO has taken the marker's name since the lstat.
  UniqueFd fd(::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto text = read_all(fd.get(), kMaxMarkerBytes, static_cast<std::size_t>(st.st_size));
  // The size is tested again on the bytes read, as the file may have grown since lstat.
  if (!text || text->size() > kMaxMarkerBytes) return std::nullopt;
  return std::move(*text);
}

}  // namespace

SessionRoots session_roots(const fs::path& managed_root, const fs::path& title_store_file) {
  SessionRoots roots{managed_root, std::nullopt, std::nullopt, std::nullopt};
  const fs::path folder = title_store_file.parent_path();
  // A bare file name has an empty parent path, which is not absolute, so there is then no legacy
  // root.
  if (folder.is_absolute()) roots.legacy = folder / kLegacySessionsDirName;
  return roots;
}

Result<std::string> prepare_session_directory(const SessionRoots& roots,
                                              std::optional<std::string_view> directory,
                                              std::uint64_t now_ms) {
  const std::optional<std::string> chosen = path_text(directory);
  if (!chosen) return prepare_managed(roots.managed, now_ms);
  return prepare_in_workspace(*chosen, now_ms);
}

// Expects errnum to be saved from the failing call. Only the default case logs, since its code
// alone does not tell the cause.
std::string workspace_access_error(std::string_view workspace, int errnum) {
  switch (errnum) {
    case ENOENT:
    case ENOTDIR:
      return std::string(kWorkspaceMissing);
    case EACCES:
    case EPERM:
      return std::string(kWorkspacePermissionDenied);
    default:
      log::warn(kLogTarget, "[vestomar-command] new-session:workspace-inaccessible path={} error={}",
                workspace, os_error_text(errnum));
      return std::string(kWorkspaceUnavailable);
  }
}

void write_session_marker(const fs::path& dir, std::string_view session_id) {
  OrderedJson marker = OrderedJson::object();
  marker["schemaVersion"] = 1;
  marker["sessionId"] = session_id;
  const fs::path file = dir / kSessionMarkerName;
  // Written in place; a link planted at the marker's name is not followed.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  // A failed open becomes a Status here, so the one log call below covers opening, writing and
  // closing.
  Status written = fd.valid() ? write_all(fd.get(), dump_compact(marker)) : fail(last_os_error_text());
  // Some file systems report a write error only at close, so its result counts as part of the
  // write.
  if (written && fd.valid()) written = fd.close();
  if (!written) {
    log::error(kLogTarget, "[vestomar-command] session-marker:write-failed path={} session={} error={}",
               path_string(dir), session_id, written.error());
  }
}

// Splits at the first dash after the prefix, so "session-1-2" passes, while "session-1-2-3" fails
// because "2-3" is not all digits.
bool is_session_directory_name(std::string_view name) {
  if (!name.starts_with(kSessionDirPrefix)) return false;
  name.remove_prefix(kSessionDirPrefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return false;
  return all_digits(name.substr(0, dash)) && all_digits(name.substr(dash + 1));
}

bool is_legacy_session_directory_name(std::string_view name) {
  if (!name.starts_with(kLegacySessionDirPrefix)) return false;
  name.remove_prefix(kLegacySessionDirPrefix.size());
  // legacy_key_hash prints 64 bits without leading zeros, which gives 1 to 16 digits.
  if (name.empty() || name.size() > 16) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The marker's content is not read here. The name test still recognises a directory whose marker
// could not be written, but it does not match "legacy-session-" names, which need the marker.
bool is_session_directory(const fs::path& dir) {
  struct stat st {};
  const fs::path marker = dir / kSessionMarkerName;
  if (::lstat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  const std::string name = dir.filename().native();
  return is_valid_utf8(name) && is_session_directory_name(name);
}

bool marker_names_session(const fs::path& dir, std::string_view session_id) {
  const auto text = read_marker(dir);
  if (!text) return false;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return false;
  auto id = parsed->find("sessionId");
  // The type is tested before get_ref, which throws when the value is not a string.
  return id != parsed->end() && id->is_string() && id->get_ref<const std::string&>() == session_id;
}

SessionRoots with_resolved_roots(SessionRoots roots) {
  roots.managed_resolved = canonical_or_given(roots.managed);
  if (roots.legacy) roots.legacy_resolved = canonical_or_given(*roots.legacy);
  return roots;
}

// Resolving the path first means that a link leading into a sessions root counts as being under
// it.
bool is_under_session_root(const SessionRoots& roots, const fs::path& path) {
  const fs::path canonical = canonical_or_given(path);
  const auto resolved = [](const std::optional<fs::path>& known, const fs::path& root) {
    return known ? *known : canonical_or_given(root);
  };
  if (starts_with_components(canonical, resolved(roots.managed_resolved, roots.managed))) return true;
  return roots.legacy && starts_with_components(canonical, resolved(roots.legacy_resolved, *roots.legacy));
}

// Hands back the text as given, not its canonical form, so the caller keeps the path the user
// chose.
std::optional<std::string> bound_workspace_directory(const SessionRoots& roots,
                                                     std::string_view directory) {
  const fs::path path(directory);
  if (is_under_session_root(roots, path) || is_session_directory(path)) return std::nullopt;
  return std::string(directory);
}

Result<std::string> legacy_session_directory(const SessionRoots& roots, std::string_view key) {
  // The root is made in a step of its own so that its failure gets its own message; creating `dir`
  // alone would also make the parents.
  if (auto made = create_with_parents(roots.managed); !made) {
    return fail(fmt::format(kCreateRootFailed, made.error()));
  }
  const fs::path dir = roots.managed / (std::string(kLegacySessionDirPrefix) + legacy_key_hash(key));
  if (auto made = create_with_parents(dir); !made) {
    return fail(fmt::format(kCreateLegacyDirFailed, made.error()));
  }
  return path_string(dir);
}

}  // namespace dravnel::conversations
