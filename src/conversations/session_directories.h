#pragma once
// Session directories: every conversation runs in a directory of its own, made by the application
// and marked by ".dravnel-session.json" so that the application can later tell it apart from the
// user's folders.
//
//   <managed root>/session-<ms>-<n>          a conversation without a chosen workspace
//   <workspace>/session-<ms>-<n>             a conversation in a workspace the user chose
//   <managed root>/legacy-session-<hash>     fallback when no recorded directory survives
//   <legacy root>/...                        recognised only (an older layout), never created
//
// Nothing here canonicalises a path before it is stored; canonical forms are used only to decide
// whether a path lies under a root.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace dravnel::conversations {

inline constexpr std::string_view kSessionMarkerName = ".dravnel-session.json";
inline constexpr std::string_view kSessionDirPrefix = "session-";
inline constexpr std::string_view kLegacySessionDirPrefix = "legacy-session-";
// The key of the fallback directory when neither a rollout path nor another key is known.
inline constexpr std::string_view kLegacyFallbackKey = "legacy-session";
inline constexpr int kSessionDirAttempts = 100;
// Beside the title store's folder: the older layout's sessions root, recognised only.
inline constexpr std::string_view kLegacySessionsDirName = "session-directories";

// Codes returned to the page as the whole failure text.
inline constexpr std::string_view kWorkspaceMissing = "workspace_directory_missing";
inline constexpr std::string_view kWorkspacePermissionDenied = "workspace_directory_permission_denied";
inline constexpr std::string_view kWorkspaceUnavailable = "workspace_directory_unavailable";
inline constexpr std::string_view kCreateRootFailed = "Failed to create session directory root: {}";
inline constexpr std::string_view kCreateSessionDirFailed = "Failed to create session directory: {}";
inline constexpr std::string_view kSessionDirsExhausted = "Failed to allocate a unique session directory";
inline constexpr std::string_view kCreateLegacyDirFailed = "Failed to create legacy session directory: {}";

// The marker's reader refuses anything larger.
inline constexpr std::size_t kMaxMarkerBytes = 4096;

struct SessionRoots {
  // ~/Dravnel/workspace/session-directories: new and fallback session directories go here.
  std::filesystem::path managed;
  // Recognised as a sessions root but never created; none without a home directory.
  std::optional<std::filesystem::path> legacy;
  // The roots' resolved forms, when a caller that tests many paths resolved them once
  // (with_resolved_roots); resolved at each test otherwise.
  std::optional<std::filesystem::path> managed_resolved;
  std::optional<std::filesystem::path> legacy_resolved;
};

// The roots with their resolved forms filled in, for a run of many tests (a listing).
SessionRoots with_resolved_roots(SessionRoots roots);

// The managed root, and the older layout's root "session-directories" beside the title store's
// file (recognised only when that folder is absolute).
SessionRoots session_roots(const std::filesystem::path& managed_root,
                           const std::filesystem::path& title_store_file);

// Makes a new session directory: directly inside the chosen workspace `directory` (trimmed; blank
// counts as none), else under the managed root (created with its parents). `now_ms` names it;
// attempts 0 to 99 skip names already taken by anything. Returns the directory as text.
Result<std::string> prepare_session_directory(const SessionRoots& roots,
                                              std::optional<std::string_view> directory,
                                              std::uint64_t now_ms);

// The code for a chosen workspace that cannot be used, from the failing call's errno: missing
// (ENOENT, ENOTDIR), permission denied (EACCES, EPERM), else unavailable (logged).
std::string workspace_access_error(std::string_view workspace, int errnum);

// Writes {"schemaVersion":1,"sessionId":id} into `dir`; a failure is only logged.
void write_session_marker(const std::filesystem::path& dir, std::string_view session_id);

// "session-" followed by two non-empty runs of ASCII digits joined by one "-".
bool is_session_directory_name(std::string_view name);
// "legacy-session-" followed by lower-case hexadecimal digits.
bool is_legacy_session_directory_name(std::string_view name);

// The marker is a regular file in `dir` (a link does not count), or the name is a session
// directory name.
bool is_session_directory(const std::filesystem::path& dir);

// The marker in `dir` is a regular file (not a link) of at most 4096 bytes holding a JSON object
// whose `sessionId` is `session_id`.
bool marker_names_session(const std::filesystem::path& dir, std::string_view session_id);

// `path` is one of the roots or lies below it, after canonicalising both (each as given when that
// fails).
bool is_under_session_root(const SessionRoots& roots, const std::filesystem::path& path);

// `directory` unchanged, unless it is a session directory or lies under a sessions root: it
// separates the user's own workspace from the folders the application made.
std::optional<std::string> bound_workspace_directory(const SessionRoots& roots,
                                                     std::string_view directory);

// "<managed root>/legacy-session-<hash of key>", created when missing (with the root). The same
// key always gives the same directory.
Result<std::string> legacy_session_directory(const SessionRoots& roots, std::string_view key);

}  // namespace dravnel::conversations
