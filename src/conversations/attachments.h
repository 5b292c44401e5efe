#pragma once
// Attachment folders: below a base directory (a workspace, a session directory or the upload
// staging root) the attachments root ".dravnel/attachments" holds one folder per owner (a
// conversation id, or a staging owner id before the conversation exists).
#include <filesystem>
#include <optional>
#include <string_view>

#include "utils/result.h"

namespace dravnel::conversations {

inline constexpr std::string_view kAttachmentsBaseDir = ".dravnel";
inline constexpr std::string_view kAttachmentsDir = "attachments";

inline constexpr std::string_view kResolveAttachmentsRootFailed =
    "Failed to resolve attachments root: {}";
inline constexpr std::string_view kResolveOwnerDirFailed =
    "Failed to resolve attachment owner directory: {}";
inline constexpr std::string_view kInvalidOwnerDir =
    "Refusing to delete an invalid attachment owner directory";
inline constexpr std::string_view kDeleteOwnerDirFailed =
    "Failed to delete attachment owner directory: {}";

// <base>/.dravnel/attachments (nothing checked or created).
std::filesystem::path attachments_root(const std::filesystem::path& base);

// The owner id as a folder name: every character other than an ASCII letter, an ASCII digit or
// "-" becomes one "_" (a multi-byte character too), so "." and ".." become "_" and "__" and a
// "/" or a NUL can never leave the root.
std::string attachment_owner_name(std::string_view owner_id);

// The owner's folder; the attachments root itself (with a trailing separator) when there is no
// owner or it is empty.
std::filesystem::path attachment_owner_dir(const std::filesystem::path& base,
                                           std::optional<std::string_view> owner_id);

// Removes the owner's folder with everything in it, never following a link inside. False when
// there is no such folder. Refused when the folder does not resolve to a direct child of the
// resolved attachments root (an owner folder that is a link elsewhere, the root itself), or when
// ".dravnel" or "attachments" is a link (the root would lead elsewhere).
Result<bool> delete_attachment_owner_dir(const std::filesystem::path& base, std::string_view owner_id);

}  // namespace dravnel::conversations
