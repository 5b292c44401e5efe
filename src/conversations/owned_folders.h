#pragma once
// Removal of session folders that the application made for a conversation, with the proof of ownership
// that comes first. The paths come from the page, from the agent's list and from rollout files,
// none of which the back end controls, so a removal happens only when the folder is provably the
// application's own: a plain directory (never a link) that is a session directory directly under
// a sessions root, or a session directory whose marker names the conversation. A sessions root,
// anything above one, a path with "..", a link and anything else are kept.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "conversations/session_directories.h"
#include "utils/result.h"

namespace dravnel::conversations {

enum class SessionFolderRemoval {
  NoCandidate,           // no candidate exists and looks like a session directory
  NotPlainDirectory,     // the first such candidate is a link or not a directory: kept
  OwnershipUnconfirmed,  // it is not provably this conversation's: kept
  Escaped,               // it resolves to a root, above one, or went through "..": kept
  RemovalFailed,         // removal was attempted and failed (what was not removed stays)
  Removed,
};

// Goes through `candidates` in order (trimmed; blank and missing ones skipped, and ones that are
// neither under a sessions root nor a session directory); only the first remaining one is
// handled: removed when it is a plain directory that either lies directly under a sessions root
// with a session or legacy session directory name, or has a session directory name and a marker
// naming `session_id`. Each refusal and failure is logged as a warning.
SessionFolderRemoval remove_session_folder(const SessionRoots& roots,
                                           const std::vector<std::string>& candidates,
                                           std::string_view session_id);

}  // namespace dravnel::conversations
