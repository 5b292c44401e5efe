#pragma once
// Where attachments live. A base directory (the staging root or a conversation's directory) holds
// them in "<base>/.dravnel/attachments", one owner directory per conversation or staging owner.
//
// Every writer and deleter reaches the owner directory through owner_dir_handle, which refuses a
// symbolic link at ".dravnel", "attachments" or the owner component, so nothing is written or
// removed through a link planted in a workspace (workspaces are written by the agent).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"
#include "utils/unique_fd.h"

namespace dravnel::workspace_files {

inline constexpr std::string_view kDataDirName = ".dravnel";
inline constexpr std::string_view kAttachmentsDirName = "attachments";

// "<base>/.dravnel/attachments". Pure; creates nothing.
std::filesystem::path attachments_root(const std::filesystem::path& base);

// The owner id with every character other than an ASCII letter, an ASCII digit or "-" replaced by
// "_" (one "_" per byte of a multi-byte character too), so "." and ".." become "_" and "__".
std::string sanitize_owner_id(std::string_view owner_id);

// attachments_root(base) joined with the sanitized owner id; the attachment root itself without
// an owner id or with an empty one. Pure; creates nothing; never leaves the attachment root.
std::filesystem::path attachment_owner_dir(const std::filesystem::path& base,
                                           const std::optional<std::string>& owner_id);

// "{} contains a NUL byte": an argument that would be cut short at the NUL by the system.
inline constexpr std::string_view kNulByteFormat = "{} contains a NUL byte";
Status refuse_nul(std::string_view argument, std::string_view value);

// "directoryPath must be an absolute path": a relative base would be taken from the process's
// working directory.
inline constexpr std::string_view kBaseNotAbsoluteFormat = "{} must be an absolute path";
inline constexpr std::string_view kBaseArgument = "directoryPath";

// The base directory of an attachment command: without NUL bytes and absolute.
Result<std::filesystem::path> attachment_base(std::string_view directory_path);

// The cause given when a component below the base is a symbolic link or not a directory.
inline constexpr std::string_view kLinkedComponentFormat = "{} is a symbolic link";
inline constexpr std::string_view kNotDirectoryComponentFormat = "{} is not a directory";

enum class CreateMissing { No, Yes };

struct OwnerDirError {
  bool linked = false;  // a component below the base is a link or not a directory
  std::string cause;
};

// Opens the owner directory of `base` component by component: the base itself is opened as given
// (it may be a link, such as a workspace kept elsewhere), ".dravnel", "attachments" and the owner
// component are opened without following links. With CreateMissing::Yes missing components are
// created (mode 0777 before the umask). The cause is an OS error text, or one of the two
// component texts above naming the component's path.
std::expected<UniqueFd, OwnerDirError> owner_dir_handle(const std::filesystem::path& base,
                                  const std::optional<std::string>& owner_id, CreateMissing create);

}  // namespace dravnel::workspace_files
